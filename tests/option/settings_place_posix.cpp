// The settings' place on Linux: a configuration folder of the test's own
// and a proxy environment without proxy variables.
#include <cstdlib>

#include "settings_fixture.h"

namespace {

void ClearProxyVariables() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        unsetenv(name);
    }
}

}  // namespace

void PrepareSettingsPlace(const std::string& config) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ClearProxyVariables();
}

void RestoreSettingsPlace() {
    ClearProxyVariables();
}

void StoreOwnText(const std::string& regFileText) {
    fs::create_directories(fs::path(SettingsFilePath()).parent_path());
    std::ofstream(SettingsFilePath(), std::ios::binary) << regFileText;
}
