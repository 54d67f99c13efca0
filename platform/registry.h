// Registry keys under HKEY_CURRENT_USER, as far as settings need them: values
// typed as text (REG_SZ) or 32-bit number (REG_DWORD), names compared without
// regard to case. On Windows they are the system's own keys (OpenUserKey).
// The caller names each key's place; three backings exist on a Linux desktop:
//
//   OpenRegistryFile
//       one text file in the registry-export syntax (REGEDIT4); every write
//       replaces the file atomically, mode 0600, in folders of mode 0700.
//   OpenAutostartKey
//       one desktop entry in the desktop's autostart folder, holding one value:
//       the program that its Exec line starts.
//   OpenEnvironmentProxyKey
//       read-only, the proxy environment as the values "ProxyEnable" and
//       "ProxyServer" (from http_proxy, else HTTP_PROXY) and "ProxyOverride",
//       the hosts that go without the proxy (from no_proxy, else NO_PROXY).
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

// Registry key paths and value names match without regard to case.
bool SameRegistryName(const std::string& a, const std::string& b);

// A read-only key holding the given values (for test overrides).
std::unique_ptr<RegistryKey> OpenMemoryKey(std::vector<RegValue> values);

// Windows: the key `keyPath` under HKEY_CURRENT_USER in the system's registry,
// texts and names converted between UTF-8 and UTF-16. With canCreate a
// missing key is made; with writable false it is opened for reading only
// and refuses writes. Null when it can be neither opened nor created; a
// failure other than a missing key goes to the registry log with the
// system's error number, and so does every failed write.
std::unique_ptr<RegistryKey> OpenUserKey(const std::string& keyPath, bool canCreate,
                                         bool writable = true);

// The Linux backings follow.

// The key `keyPath` (under HKEY_CURRENT_USER) kept in the file `filePath`: the
// values of its section, rewritten whole on every change. With canCreate a
// missing file (and its folders) is made. Null when the file can be neither
// read nor created; the reason goes to the registry log.
//
// A file that others could change is never used: one that belongs to another
// user or that group or others may write, or one in a folder (where the name
// is, or where a symbolic link points) that belongs to another user or that
// group or others may write. The key is then null too, and `problem` (when
// given) says why. Opening also removes temporary files that a killed save
// left beside the file (its name, a dot and six letters or digits, older than
// a few seconds, ours).
std::unique_ptr<RegistryKey> OpenRegistryFile(const std::string& filePath,
                                              const std::string& keyPath, bool canCreate,
                                              std::string* problem = nullptr);

// A key whose one value `ValueName` is the desktop entry at `FilePath`:
// writing a program path writes the file with EntryText(path) (which should
// hold an Exec line made with DesktopExecQuote), reading gives the program of
// its Exec line back ("" when it has none), deleting removes the file. Other
// values cannot be written and never exist.
struct AutostartEntry {
    std::string ValueName;
    std::string FilePath;
    std::function<std::string(const std::string& program)> EntryText;
};
// With canCreate a missing autostart folder is made; without it, null when the
// folder is missing.
std::unique_ptr<RegistryKey> OpenAutostartKey(AutostartEntry entry, bool canCreate);

// A read-only key holding the proxy environment: "ProxyEnable" (1),
// "ProxyServer" (EnvironmentProxyServer) and, when set, "ProxyOverride"
// (EnvironmentProxyBypass); no values when no proxy is set.
std::unique_ptr<RegistryKey> OpenEnvironmentProxyKey();

// Where the user's configuration lives: $XDG_CONFIG_HOME, else $HOME/.config;
// and the desktop's autostart folder in it.
std::string ConfigHome();
std::string AutostartFolder();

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

// Tests: a predicate on value names; a write or delete of a value for which
// it answers true fails after the temporary file is written, before it
// replaces the old one (on Windows: before the registry is changed). An
// empty function removes it.
void SetRegistryWriteFault(std::function<bool(const std::string& name)> fails);

}  // namespace plat
