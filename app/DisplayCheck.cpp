/*
 * Looks up three environment variables in turn and answers at the first non-empty one; a variable
 * set to nothing counts as unset.
 */
#include "app/DisplayCheck.h"

#include <cstdlib>

bool DisplayNamed(const std::function<const char*(const char*)>& environment) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = environment(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

bool DisplayNamed() {
    return DisplayNamed([](const char* name) { return std::getenv(name); });
}
