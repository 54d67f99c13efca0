// The settings file reader: a registry-export text parsed for its section.
// What it reads must survive being written out and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

const char* const kSection = "HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting";

bool SameValues(const std::vector<plat::RegValue>& a, const std::vector<plat::RegValue>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].Name != b[i].Name || a[i].Type != b[i].Type) return false;
        if (a[i].Type == plat::RegType::DWord ? a[i].Number != b[i].Number : a[i].Text != b[i].Text)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<plat::RegValue> values = plat::ParseRegFile(text, kSection);
    const std::string written = plat::FormatRegFile(values, kSection);
    const std::vector<plat::RegValue> again = plat::ParseRegFile(written, kSection);
    if (!SameValues(values, again)) __builtin_trap();
    return 0;
}
