// The tray program's entry on Windows: the command line, the single-instance
// test by the main window's class and title, the settings, the main window
// with its tray icon, the loop, the end.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "Option/Help.h"
#include "Option/OptionSheetWin32.h"
#include "Option/PrompterWin32.h"
#include "Option/Settings.h"
#include "Option/WideText.h"
#include "ZSocket/ZSocket.h"
#include "app/AboutBoxWin32.h"
#include "app/CommandLine.h"
#include "app/MainFormLogic.h"
#include "app/ServiceControl.h"
#include "app/win32/MainWindowWin32.h"
#include "platform/platform.h"

namespace {

std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(Utf8FromWide(argv[i]));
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
    TWin32Prompter prompter;
    TakeProxyPasswordAtStart(prompter);
    if (const std::string failure = TakeSettingsFailure(); !failure.empty()) {
        prompter.Error(nullptr, failure, kMainWindowTitle, false);
    }

    TMainWindowDialogs dialogs;
    dialogs.Options = ShowOptionsWin32;
    dialogs.About = ShowAboutWin32;
    dialogs.Help = [](const std::string& page) { ShowHelp(page); };

    TPOP3Service service;
    if (!CreateMainWindowWin32(service, dialogs)) return 1;
    if (flags.ShowAtStart) ShowMainWindowWin32();
    return RunMainWindowLoop();
}
