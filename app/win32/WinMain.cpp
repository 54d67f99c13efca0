// The tray program's entry on Windows: the command line, the single-instance
// test by the main window's class and title, the settings, the main window
// with its tray icon, the loop, the end.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "Option/Settings.h"
#include "ZSocket/ZSocket.h"
#include "app/CommandLine.h"
#include "app/MainFormLogic.h"
#include "app/ServiceControl.h"
#include "app/win32/MainWindowWin32.h"
#include "platform/platform.h"

namespace {

std::string Narrow(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(Narrow(argv[i]));
    LocalFree(argv);
    return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const TStartFlags flags = ParseCommandLine(Arguments());

    // A running copy starts its service (it answers within about a second)
    // and shows its window; this copy ends before it has touched anything.
    if (HWND running = FindWindowW(kWin32ClassName, kWin32WindowTitle)) {
        SendMessageW(running, kMsgSecondCopy, 0, 0);
        ShowWindow(running, SW_SHOW);
        return 0;
    }

    plat::PrepareProcess();
    SetTrayProgramLog();
    LoadSettings();
    if (const std::string failure = TakeSettingsFailure(); !failure.empty()) {
        WriteLog(3, "Settings: " + failure);
    }

    // The Options sheet, the About box and the help are the dialogs'
    // own files; until they are part of this program the commands do nothing.
    TMainWindowDialogs dialogs;

    TPOP3Service service;
    if (!CreateMainWindowWin32(service, dialogs)) return 1;
    if (flags.ShowAtStart) ShowMainWindowWin32();
    return RunMainWindowLoop();
}
