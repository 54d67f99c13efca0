// The help on Windows: the installed HTML page, in the user's default
// browser. A missing page shows the index; a missing folder says where the
// pages should be.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "Option/Help.h"
#include "Option/PrompterWin32.h"
#include "Option/WideText.h"
#include "ZSocket/ZSocket.h"

namespace {

constexpr const char* kHelpCaption = "Larkpen-Vazivod Ovida 帮助";

}  // namespace

std::vector<std::string> HelpCommand(const std::string& page) {
    return {kShellOpenVerb, HelpFileToShow(HelpFolder(HelpExecutablePath()), page)};
}

bool StartHelpViewer(const std::string& file) {
    if (RunHelpStarter({kShellOpenVerb, file})) return true;
    const HINSTANCE started =
        ShellExecuteW(nullptr, WideFromUtf8(kShellOpenVerb).c_str(), WideFromUtf8(file).c_str(),
                      nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success as a number above 32.
    if (reinterpret_cast<INT_PTR>(started) > 32) return true;
    WriteLog(3, "Help viewer not started: " + file);
    return false;
}

void ShowHelp(const std::string& page) {
    const std::string folder = HelpFolder(HelpExecutablePath());
    const std::string file = HelpFileToShow(folder, page);
    if (!file.empty()) {
        StartHelpViewer(file);
        return;
    }
    TWin32Prompter prompter;
    prompter.Error(nullptr, std::string(kHelpMissingText) + "\r\n" + folder, kHelpCaption, false);
}
