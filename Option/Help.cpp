#include "Option/Help.h"

#include <fstream>

#include "ZSocket/ZSocket.h"
#include "platform/platform.h"
#include "platform/process.h"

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

}  // namespace

std::string HelpFolder(const std::string& executablePath) {
    const size_t slash = executablePath.rfind('/');
    const std::string exeFolder =
        slash == std::string::npos ? std::string(".") : executablePath.substr(0, slash);
    const std::string beside = exeFolder + "/help";
    if (FileExists(beside + "/" + kIndexPage)) return beside;
    return exeFolder + "/../share/vazivod-ovida/help";
}

std::string HelpFileForPage(const std::string& folder, const std::string& page) {
    std::string name = page;
    if (name.rfind("::/", 0) == 0) name.erase(0, 3);
    if (!IsPlainFileName(name)) name = kIndexPage;
    return folder + "/" + name;
}

std::string HelpExecutablePath() {
    return plat::ExecutablePath();
}

std::vector<std::string> HelpCommand(const std::string& page) {
    return {"xdg-open", HelpFileForPage(HelpFolder(HelpExecutablePath()), page)};
}

bool StartHelpViewer(const std::string& file) {
    const std::vector<std::string> command = {"xdg-open", file};
    if (Starter()) {
        Starter()(command);
        return true;
    }
    if (plat::StartProgram(command)) return true;
    WriteLog(3, "Help viewer not started: xdg-open");
    return false;
}

void SetHelpStarter(std::function<void(const std::vector<std::string>&)> starter) {
    Starter() = std::move(starter);
}
