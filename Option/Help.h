// The help: HTML pages in the folder "help" beside the program (or, installed
// on Linux, in share/vazivod-ovida/help next to the bin folder). On Linux the
// program's help window shows a page (HelpWindow.h) and hands it to the
// desktop's browser on request; on Windows the page goes to the default
// browser at once (HelpWin32.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

// Help pages as the Options pages name them.
inline constexpr const char* kPortHelpPage = "::/02_PortSetup.htm";
inline constexpr const char* kOtherHelpPage = "::/03_OtherSetup.htm";

// What the Windows help hands to the shell: the verb, then the file.
inline constexpr const char* kShellOpenVerb = "open";
// Shown on Windows when not even the index is there.
inline constexpr const char* kHelpMissingText = "找不到帮助页面. 帮助页面应该在这里:";

// The folder that holds the pages: "<exe folder>/help" when it has the
// index, else "<exe folder>/../share/vazivod-ovida/help". A Windows path
// (written with '\') gives "<exe folder>\help" in any case.
std::string HelpFolder(const std::string& executablePath);
// The file of a page ("::/02_PortSetup.htm" or "02_PortSetup.htm"); an empty
// page, or a name that is not a plain file name, gives the index.
std::string HelpFileForPage(const std::string& folder, const std::string& page);
// As HelpFileForPage, but the index when the page's file is not there, so
// that a browser always has something to show; "" when the index is missing
// too.
std::string HelpFileToShow(const std::string& folder, const std::string& page);
// The program's path, where the help folder is looked for.
std::string HelpExecutablePath();
// The argument vector that opens the page: {"xdg-open", <file>}.
std::vector<std::string> HelpCommand(const std::string& page);

// Shows the page; an empty page shows the index. Returns at once.
void ShowHelp(const std::string& page);
// Hands a help file to the desktop's browser; false when the browser could
// not be started.
bool StartHelpViewer(const std::string& file);

// Tests replace the browser's starter (on Linux it gets {"xdg-open", file},
// on Windows {kShellOpenVerb, file}); an empty function restores the real
// one.
void SetHelpStarter(std::function<void(const std::vector<std::string>&)> starter);
// Runs the test's starter when there is one; false when there is none.
bool RunHelpStarter(const std::vector<std::string>& command);
