// The registry of the original platform, as far as the settings use it: keys
// under HKEY_CURRENT_USER holding values typed as text (REG_SZ) or 32-bit
// number (REG_DWORD). Three keys have a backing on a Linux desktop:
//
//   Software\Quorvin\Larkpen\PellamSetting
//       the text file $XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg in
//       the registry-export syntax (REGEDIT4); every write replaces the file
//       atomically, mode 0600.
//   Software\Microsoft\Windows\CurrentVersion\Run
//       the desktop's autostart folder: the value "Larkpen-Vazivod Ovida" is
//       $XDG_CONFIG_HOME/autostart/Larkpen-Vazivod Ovida.desktop, whose Exec
//       line starts the path written.
//   Software\Microsoft\Windows\CurrentVersion\Internet Settings
//       read-only, from the proxy environment: "ProxyEnable" and
//       "ProxyServer" from http_proxy (else HTTP_PROXY), "ProxyOverride"
//       (the hosts that go without the proxy) from no_proxy (else NO_PROXY).
//
// Any other key cannot be opened. Key paths compare without regard to case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class RegType : uint8_t { None, String, DWord, Other };

struct RegValue {
    std::string Name;
    RegType Type = RegType::None;
    std::string Text;     // String; for Other the raw text after "="
    uint32_t Number = 0;  // DWord
};

class RegistryKey {
  public:
    virtual ~RegistryKey() = default;

    // Opens a key under HKEY_CURRENT_USER; with canCreate a missing key is
    // made. Returns null when the key can be neither opened nor created.
    static std::unique_ptr<RegistryKey> Open(const std::string& path, bool canCreate);

    // RegType::None when the value does not exist.
    virtual RegType ValueType(const std::string& name) const = 0;
    bool ValueExists(const std::string& name) const { return ValueType(name) != RegType::None; }
    // False when the value is missing or of another type.
    bool ReadString(const std::string& name, std::string& out) const;
    bool ReadDWord(const std::string& name, uint32_t& out) const;
    // False when the value could not be stored.
    virtual bool WriteString(const std::string& name, const std::string& value) = 0;
    virtual bool WriteDWord(const std::string& name, uint32_t value) = 0;
    // True when the value is gone afterwards (also when it never existed).
    virtual bool DeleteValue(const std::string& name) = 0;

  protected:
    virtual std::optional<RegValue> Get(const std::string& name) const = 0;
};

// Where the settings files live: $XDG_CONFIG_HOME, else $HOME/.config.
std::string ConfigHome();
std::string SettingsFilePath();
std::string AutostartFilePath();

// The registry-export text format (exposed for tests and for the file key).
// Parses a whole file: values of the section `section` (and any before the
// first section line). Lines that cannot be parsed are skipped and reported
// through the registry log with their line number.
std::vector<RegValue> ParseRegFile(const std::string& text, const std::string& section,
                                   const std::string& origin = std::string());
std::string FormatRegFile(const std::vector<RegValue>& values, const std::string& section);
// "text" with \\ and \" escaped (control characters CR and LF as \r and \n).
std::string QuoteRegString(const std::string& text);

// Desktop Entry Exec quoting of one program path (quoted argument, then the
// string-value escapes) and its inverse; nullopt for a malformed Exec value.
std::string DesktopExecQuote(const std::string& path);
std::optional<std::string> DesktopExecUnquote(const std::string& exec);

// The proxy environment as "Internet Settings" shows it: the value of
// http_proxy (else HTTP_PROXY) without user information or a trailing "/",
// with ":80" added when it names no port; nullopt when neither is set.
std::optional<std::string> EnvironmentProxyServer();
// The value of no_proxy (else NO_PROXY) as written, blanks around it
// removed; nullopt when neither is set or it is empty.
std::optional<std::string> EnvironmentProxyBypass();

// Lines the registry layer wants logged (level 3 for failures); the settings
// layer routes them to the program's log. Without a sink they are dropped.
void SetRegistryLog(std::function<void(int level, const std::string& text)> sink);

// Tests: a key path whose values come from the given list instead of its
// backing (read-only); nullopt removes the override.
void SetRegistryKeyOverride(const std::string& path, std::optional<std::vector<RegValue>> values);
// Tests: a predicate on value names; a write or delete of a value for which
// it answers true fails after the temporary file is written, before it
// replaces the old one. An empty function removes it.
void SetRegistryWriteFault(std::function<bool(const std::string& name)> fails);

}  // namespace plat
