// The program's registry keys on their platform backings. See RegistryKeys.h.
#include "Option/RegistryKeys.h"

#include <mutex>
#include <utility>

namespace {

std::mutex gOverrideMutex;
std::vector<std::pair<std::string, std::vector<plat::RegValue>>> gOverrides;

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
    if (std::optional<std::vector<plat::RegValue>> values = OverrideOf(path)) {
        return plat::OpenMemoryKey(std::move(*values));
    }
    if (plat::SameRegistryName(path, kSettingsKey)) {
        return plat::OpenRegistryFile(SettingsFilePath(), kSettingsKey, canCreate, problem);
    }
    if (plat::SameRegistryName(path, kRunKey)) {
        return plat::OpenAutostartKey({kAutoRunValue, AutostartFilePath(), AutostartEntryText},
                                      canCreate);
    }
    if (plat::SameRegistryName(path, kInternetSettingsKey)) return plat::OpenEnvironmentProxyKey();
    return nullptr;
}

std::string SettingsFilePath() {
    return plat::ConfigHome() + "/Quorvin/Larkpen/PellamSetting.reg";
}

std::string AutostartFilePath() {
    return plat::AutostartFolder() + "/" + kAutoRunValue + ".desktop";
}

std::string AutostartEntryText(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Larkpen-Vazivod Ovida\n"
           "Comment=Collect Hotmail web mail with a POP3 mail client\n"
           "Exec=" +
           plat::DesktopExecQuote(program) +
           "\n"
           "Icon=vazivod-ovida\n"  // installed with the tray program
           "Terminal=false\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void SetRegistryKeyOverride(const std::string& path,
                            std::optional<std::vector<plat::RegValue>> values) {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    for (auto it = gOverrides.begin(); it != gOverrides.end(); ++it) {
        if (plat::SameRegistryName(it->first, path)) {
            gOverrides.erase(it);
            break;
        }
    }
    if (values) gOverrides.emplace_back(path, std::move(*values));
}
