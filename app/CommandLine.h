// The program's command line: "-show" or "/show" shows the main window at
// start; "-start" or "/start" is accepted and changes nothing (the service
// starts in every run); "--help", "-h" or "/?" asks for the usage text.
// Each argument is lower-cased as a whole; anything else is ignored.
#pragma once

#include <string>
#include <vector>

struct TStartFlags {
    bool AutoStartService = false;
    bool ShowAtStart = false;
    bool Help = false;
};

// What --help prints.
extern const char* const kTrayUsage;

// args: the arguments after the program name.
TStartFlags ParseCommandLine(const std::vector<std::string>& args);
