// The tray program's main window on Windows: menu 101, a toolbar (Start,
// Stop, Options), the list of live connections, a status bar, and the tray
// icon with its menu. It draws what TMainFormLogic decides and forwards the
// user's input to it; windows.h stays in the .cpp.
#pragma once

#include <functional>
#include <string>

class TServiceControl;

// Ids of the program's resources (100 to 199; the dialogs' .rc uses others).
enum : int {
    kMenuMain = 101,
    kIconCircle0 = 111,  // 111 to 113: the tray's circle frames
    kIconError = 114,    // the tray while a failure waits to be seen
    kIconStart = 121,
    kIconStop = 122,
    kIconOptions = 123,
    kIconStartDisabled = 124,
    kIconStopDisabled = 125,
    kIconOptionsDisabled = 126,
};

inline constexpr const wchar_t* kWin32ClassName = L"VazivodOvida";
inline constexpr const wchar_t* kWin32WindowTitle = L"Larkpen-Vazivod Ovida";

// The dialogs the menu opens, filled by the program's entry; an empty one
// does nothing. owner is the main window's handle.
struct TMainWindowDialogs {
    // true when OK saved new settings
    std::function<bool(void* owner, int startPage)> Options;
    std::function<void(void* owner)> About;
    std::function<void(const std::string& page)> Help;
};

// Makes the class, the window (hidden) and the tray icon, and starts the
// service. On failure says so in a message box and returns false.
bool CreateMainWindowWin32(TServiceControl& service, const TMainWindowDialogs& dialogs);
void ShowMainWindowWin32();
// The user-interface thread's loop until the Exit command ends it.
int RunMainWindowLoop();
