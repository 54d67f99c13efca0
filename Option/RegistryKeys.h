// The program's registry keys and where they live on a Linux desktop:
//
//   Software\Quorvin\Larkpen\PellamSetting
//       the settings, in $XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg.
//   Software\Microsoft\Windows\CurrentVersion\Run
//       the auto-run value "Larkpen-Vazivod Ovida": the desktop entry
//       $XDG_CONFIG_HOME/autostart/Larkpen-Vazivod Ovida.desktop, whose Exec
//       line starts the path written.
//   Software\Microsoft\Windows\CurrentVersion\Internet Settings
//       the system proxy, read-only, from the proxy environment (no_proxy
//       as "ProxyOverride").
//
// Any other key cannot be opened. Key paths compare without regard to case.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

inline constexpr const char* kSettingsKey = "Software\\Quorvin\\Larkpen\\PellamSetting";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kAutoRunValue = "Larkpen-Vazivod Ovida";

// Opens one of the keys above; with canCreate a missing key is made. Null
// when the key can be neither opened nor created, or is none of them; for a
// settings file that others could change, `problem` (when given) says why it
// is not used.
std::unique_ptr<plat::RegistryKey> OpenRegistryKey(const std::string& path, bool canCreate,
                                                   std::string* problem = nullptr);

// The files behind the settings key and the auto-run value.
std::string SettingsFilePath();
std::string AutostartFilePath();
// The desktop entry that starts program when the user logs on.
std::string AutostartEntryText(const std::string& program);

// Tests: a key path whose values come from the given list instead of its
// backing (read-only); nullopt removes the override.
void SetRegistryKeyOverride(const std::string& path,
                            std::optional<std::vector<plat::RegValue>> values);
