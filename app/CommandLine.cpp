/*
 * Turns the program's arguments into start flags and holds the usage text. ParseCommandLine
 * lower-cases an argument and compares it with the switch table, where several spellings can lead
 * to the same switch. Arguments that match nothing are passed over without an error.
 */
#include "app/CommandLine.h"

#include <string_view>

namespace {

enum class Switch { Start, Show, Help };

struct SwitchEntry {
    std::string_view text;
    Switch which;
};

// Compared with lower-cased arguments, so an entry containing a capital letter would never match.
constexpr SwitchEntry kSwitches[] = {
    {"-start", Switch::Start}, {"/start", Switch::Start}, {"-show", Switch::Show},
    {"/show", Switch::Show},   {"--help", Switch::Help},  {"-h", Switch::Help},
    {"/?", Switch::Help},
};

// ASCII letters only, as the system's lower-casing of an 8-bit text does for
// the switches' letters.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

// Written by hand, not built from kSwitches, so a new switch has to be added in both places.
const char* const kTrayUsage =
    "Usage: vazivod-ovida [-show] [--help]\n"
    "\n"
    "The Vazivod Ovida tray program: a POP3 service on this computer that\n"
    "collects a mail client's mail from the HTTPMail web-mail service. It runs\n"
    "in the system tray; a second start shows the running copy's window.\n"
    "\n"
    "  -show, /show    show the main window at start\n"
    "  -start, /start  accepted; the service starts in every run\n"
    "  --help, -h, /?  show this text\n"
    "\n"
    "Without a system tray the main window stays open as an ordinary window.\n"
    "The log goes to $XDG_STATE_HOME/Larkpen/vazivod-ovida.log (by default\n"
    "~/.local/state/...), or to the file named by VAZIVOD_OVIDA_LOG. The service\n"
    "without a window is vazivod-ovidad (see vazivod-ovidad --help).\n";

// Switches combine and repeats do no harm, as flags are just set: "-SHOW" with "/?" gives both
// ShowAtStart and Help.
TStartFlags ParseCommandLine(const std::vector<std::string>& args) {
    TStartFlags flags;
    for (const std::string& arg : args) {
        const std::string lower = Lower(arg);
        for (const SwitchEntry& s : kSwitches) {
            // The whole argument must match, so "-shows" is not taken for "-show".
            if (lower != s.text) continue;
            if (s.which == Switch::Start) flags.AutoStartService = true;
            if (s.which == Switch::Show) flags.ShowAtStart = true;
            if (s.which == Switch::Help) flags.Help = true;
        }
    }
    flags.AutoStartService = true;  // the service starts in every run
    return flags;
}
