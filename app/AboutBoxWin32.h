// The About box on Windows: the dialog template "ABOUT" with the program's
// icon, name, version and one line about what it does (texts from
// Option/OptionLogic.h). Runs modally over the HWND `owner` (or none).
#pragma once

void ShowAboutWin32(void* owner);
