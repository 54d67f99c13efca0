#include "app/CommandLine.h"

#include <string_view>

namespace {

enum class Switch { Start, Show };

struct SwitchEntry {
    std::string_view text;
    Switch which;
};

constexpr SwitchEntry kSwitches[] = {
    {"-start", Switch::Start},
    {"/start", Switch::Start},
    {"-show", Switch::Show},
    {"/show", Switch::Show},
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

TStartFlags ParseCommandLine(const std::vector<std::string>& args) {
    TStartFlags flags;
    for (const std::string& arg : args) {
        const std::string lower = Lower(arg);
        for (const SwitchEntry& s : kSwitches) {
            if (lower != s.text) continue;
            if (s.which == Switch::Start) flags.AutoStartService = true;
            if (s.which == Switch::Show) flags.ShowAtStart = true;
        }
    }
    flags.AutoStartService = true;  // the service starts in every run
    return flags;
}
