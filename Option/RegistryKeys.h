// The program's registry keys, all under HKEY_CURRENT_USER:
//
//   Software\Quorvin\Larkpen\PellamSetting
//       the settings.
//   Software\Microsoft\Windows\CurrentVersion\Run
//       the auto-run value "Larkpen-Vazivod Ovida": the program started when
//       the user logs on.
//   Software\Microsoft\Windows\CurrentVersion\Internet Settings
//       the system proxy, read-only ("ProxyEnable", "ProxyServer" and the
//       hosts reached without it, "ProxyOverride").
//
// On Windows they are the registry's own keys; the Run value holds the
// program's path in quotes, so that a path with blanks starts that program
// and no other. On a Linux desktop (RegistryKeysPosix.cpp):
//
//   PellamSetting   $XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg
//   Run             the desktop entry
//                   $XDG_CONFIG_HOME/autostart/Larkpen-Vazivod Ovida.desktop,
//                   whose Exec line starts the path written.
//   Internet Settings  the proxy environment (no_proxy as "ProxyOverride").
//
// Any other key cannot be opened. Key paths compare without regard to case.
// Either way the Run key reads and writes the bare program path.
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
// The system's own backing of the keys, without the tests' overrides
// (RegistryKeysPosix.cpp or RegistryKeysWin32.cpp).
std::unique_ptr<plat::RegistryKey> OpenSystemRegistryKey(const std::string& path, bool canCreate,
                                                         std::string* problem);

// Where the settings live, for messages: "settings file <path>" on Linux,
// "settings key HKEY_CURRENT_USER\..." on Windows.
std::string SettingsPlace();

// Linux: the files behind the settings key and the auto-run value, and the
// desktop entry that starts program when the user logs on.
std::string SettingsFilePath();
std::string AutostartFilePath();
std::string AutostartEntryText(const std::string& program);

// Tests: a key path whose values come from the given list instead of its
// backing (read-only); nullopt removes the override.
void SetRegistryKeyOverride(const std::string& path,
                            std::optional<std::vector<plat::RegValue>> values);
