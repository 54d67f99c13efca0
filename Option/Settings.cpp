// Filled in by the settings work; the interface is Settings.h.
#include "Option/Settings.h"
