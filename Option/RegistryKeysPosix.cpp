// The program's registry keys on a Linux desktop: the settings file, the
// autostart desktop entry and the proxy environment. See RegistryKeys.h.
#include "Option/RegistryKeys.h"

// Only the settings file can report through problem; for the other keys, and for an unknown path,
// it stays untouched.
std::unique_ptr<plat::RegistryKey> OpenSystemRegistryKey(const std::string& path, bool canCreate,
                                                         std::string* problem) {
    if (plat::SameRegistryName(path, kSettingsKey)) {
        return plat::OpenRegistryFile(SettingsFilePath(), kSettingsKey, canCreate, problem);
    }
    if (plat::SameRegistryName(path, kRunKey)) {
        // AutostartEntryText is handed over as a function because the program's path is not known
        // at this point.
        return plat::OpenAutostartKey({kAutoRunValue, AutostartFilePath(), AutostartEntryText},
                                      canCreate);
    }
    if (plat::SameRegistryName(path, kInternetSettingsKey)) return plat::OpenEnvironmentProxyKey();
    return nullptr;
}

std::string SettingsPlace() {
    return "settings file " + SettingsFilePath();
}

// Both the opening of the key and the text of SettingsPlace take the path from here, so messages
// name the file really used.
std::string SettingsFilePath() {
    return plat::ConfigHome() + "/Quorvin/Larkpen/PellamSetting.reg";
}

std::string AutostartFilePath() {
    // The value's name is also the file's name, so changing kAutoRunValue moves the entry and
    // leaves an earlier file behind.
    return plat::AutostartFolder() + "/" + kAutoRunValue + ".desktop";
}

// Exec is a command line that the desktop splits into arguments, so the path is quoted to stay one
// argument when it has blanks.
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
