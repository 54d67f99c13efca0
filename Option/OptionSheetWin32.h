// The Options dialog on Windows: a modal property sheet of the pages
// "POP3Port", "HttpServer" and "Other" (resources/win32/OptionSheet.rc),
// drawn from OptionLogic.h. The registry and windows.h stay behind it.
#pragma once

// Runs the sheet, owned by the HWND `owner` (or none), on page `startPage`.
// OK stores the pages' fields in the settings record and writes them to the
// registry (SaveSettings), then returns true; Cancel, or a sheet already
// showing, returns false and writes nothing.
bool ShowOptionsWin32(void* owner, int startPage);
