// The desktop's browser on Linux: xdg-open with the page's file.
#include "Option/Help.h"
#include "ZSocket/ZSocket.h"
#include "platform/process.h"

std::vector<std::string> HelpCommand(const std::string& page) {
    return {"xdg-open", HelpFileForPage(HelpFolder(HelpExecutablePath()), page)};
}

bool StartHelpViewer(const std::string& file) {
    const std::vector<std::string> command = {"xdg-open", file};
    if (RunHelpStarter(command)) return true;
    if (plat::StartProgram(command)) return true;
    WriteLog(3, "Help viewer not started: xdg-open");
    return false;
}
