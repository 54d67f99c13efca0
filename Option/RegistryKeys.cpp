// The program's registry keys: the tests' overrides in front of the
// system's backing. See RegistryKeys.h.
#include "Option/RegistryKeys.h"

#include <mutex>
#include <utility>

namespace {

// Guards gOverrides, in lookups as well as in changes.
std::mutex gOverrideMutex;
std::vector<std::pair<std::string, std::vector<plat::RegValue>>> gOverrides;

// Returns a copy, so the caller can use the values after the lock is released, whatever happens to
// the list.
std::optional<std::vector<plat::RegValue>> OverrideOf(const std::string& path) {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    for (const auto& [key, values] : gOverrides) {
        if (plat::SameRegistryName(key, path)) return values;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<plat::RegistryKey> OpenRegistryKey(const std::string& path, bool canCreate,
                                                   std::string* problem) {
    // An override wins before the system's backing is touched; canCreate then plays no part and
    // problem is left as it was.
    if (std::optional<std::vector<plat::RegValue>> values = OverrideOf(path)) {
        return plat::OpenMemoryKey(std::move(*values));
    }
    return OpenSystemRegistryKey(path, canCreate, problem);
}

void SetRegistryKeyOverride(const std::string& path,
                            std::optional<std::vector<plat::RegValue>> values) {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    // Dropping the old entry first keeps at most one per path, whatever its case. The loop must
    // stop after erase, which invalidates the iterator.
    for (auto it = gOverrides.begin(); it != gOverrides.end(); ++it) {
        if (plat::SameRegistryName(it->first, path)) {
            gOverrides.erase(it);
            break;
        }
    }
    // An empty list is still an override, of a key without values; only nullopt leaves none.
    if (values) gOverrides.emplace_back(path, std::move(*values));
}
