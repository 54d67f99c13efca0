#include "Option/Help.h"

#include <fstream>

#include "Option/UiText.h"
#include "platform/platform.h"

namespace {

constexpr const char* kIndexPage = "index.htm";

std::function<void(const std::vector<std::string>&)>& Starter() {
    static std::function<void(const std::vector<std::string>&)> starter;
    return starter;
}

bool FileExists(const std::string& path) {
    return std::ifstream(path).good();
}

// A page name is used as a file name only when it is one: letters, digits,
// '_', '-' and '.', not starting with '.'.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The separator a path is written with: '\' for a Windows path without '/'.
char SeparatorOf(const std::string& path) {
    return (path.find('\\') != std::string::npos && path.find('/') == std::string::npos) ? '\\'
                                                                                         : '/';
}

// The pages in English live in the folder "en" of the Chinese ones, under
// the same names; a folder without them shows the Chinese pages.
std::string InUiLanguage(const std::string& folder, char sep) {
    if (UiLanguage() != kLanguageEnglish) return folder;
    const std::string english = folder + sep + "en";
    return FileExists(english + sep + kIndexPage) ? english : folder;
}

}  // namespace

std::string HelpFolder(const std::string& executablePath) {
    const char sep = SeparatorOf(executablePath);
    const size_t slash = executablePath.find_last_of("/\\");
    const std::string exeFolder =
        slash == std::string::npos ? std::string(".") : executablePath.substr(0, slash);
    const std::string beside = exeFolder + sep + "help";
    // Windows installs the pages beside the program, always.
    if (sep == '\\' || FileExists(beside + sep + kIndexPage)) return InUiLanguage(beside, sep);
    return InUiLanguage(exeFolder + "/../share/vazivod-ovida/help", '/');
}

std::string HelpFileForPage(const std::string& folder, const std::string& page) {
    std::string name = page;
    if (name.rfind("::/", 0) == 0) name.erase(0, 3);
    if (!IsPlainFileName(name)) name = kIndexPage;
    return folder + SeparatorOf(folder) + name;
}

std::string HelpFileToShow(const std::string& folder, const std::string& page) {
    const std::string file = HelpFileForPage(folder, page);
    if (FileExists(file)) return file;
    const std::string index = HelpFileForPage(folder, "");
    return FileExists(index) ? index : std::string();
}

std::string HelpExecutablePath() {
    return plat::ExecutablePath();
}

void SetHelpStarter(std::function<void(const std::vector<std::string>&)> starter) {
    Starter() = std::move(starter);
}

bool RunHelpStarter(const std::vector<std::string>& command) {
    if (!Starter()) return false;
    Starter()(command);
    return true;
}
