// The help: the program's help window on a page (HelpWindow.h), and the
// desktop's browser on request. The pages are HTML files in the folder
// "help" beside the program (or, installed, in share/vazivod-ovida/help next
// to the bin folder).
#pragma once

#include <functional>
#include <string>
#include <vector>

// Help pages as the Options pages name them.
inline constexpr const char* kPortHelpPage = "::/02_PortSetup.htm";
inline constexpr const char* kOtherHelpPage = "::/03_OtherSetup.htm";

// The folder that holds the pages: "<exe folder>/help" when it has the
// index, else "<exe folder>/../share/vazivod-ovida/help".
std::string HelpFolder(const std::string& executablePath);
// The file of a page ("::/02_PortSetup.htm" or "02_PortSetup.htm"); an empty
// page, or a name that is not a plain file name, gives the index.
std::string HelpFileForPage(const std::string& folder, const std::string& page);
// The program's path, where the help folder is looked for.
std::string HelpExecutablePath();
// The argument vector that opens the page: {"xdg-open", <file>}.
std::vector<std::string> HelpCommand(const std::string& page);

// Shows the page in the help window (made when needed); an empty page shows
// the index. Returns at once.
void ShowHelp(const std::string& page);
// Hands a help file to the desktop's browser; false when the browser could
// not be started.
bool StartHelpViewer(const std::string& file);

// Tests replace the browser's starter; an empty function restores
// plat::StartProgram.
void SetHelpStarter(std::function<void(const std::vector<std::string>&)> starter);
