// THttpServerSetting: the one process-wide settings record, and its
// persistence under HKEY_CURRENT_USER "Software\Quorvin\Larkpen\PellamSetting"
// (on Linux the file $XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg; the
// keys and their files are in RegistryKeys.h).
//
// The record is an immutable snapshot swapped as a whole: the user-interface
// thread stores a new one, any thread takes the current one and keeps a
// consistent view for as long as it holds the pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct THttpServerSetting {
    std::string HttpServer;
    bool UseProxy = false;
    std::string ProxyServer;
    int32_t ProxyPort = 0;
    int32_t POP3Port = 110;
    bool CheckUnreadOnly = false;
    bool AutoStart = false;
    int32_t WindowLeft = 100, WindowTop = 100, WindowWidth = 433, WindowHeight = 250;
    // Listen on every address instead of 127.0.0.1 alone: other computers
    // may then use the bridge (and send passwords to it in clear text).
    bool AllowRemote = false;
    // A file of PEM certificates trusted, besides the system's trust store,
    // for HTTPS to the service (a private CA); empty for none.
    std::string TrustedCAFile;
    // The proxy's own user name ("": the proxy is not asked to let us in),
    // stored after ProxyPort.
    std::string ProxyUser;
    // Its password lives in memory only: SaveSettings never writes it.
    std::string ProxyPassword;
    // The SMTP submission port (0: no SMTP service; 25 falls back to 1025
    // where it needs privilege), stored after TrustedCAFile and set on the
    // Options' port page. The size limit of one submitted message in octets
    // and whether the service keeps a copy of each in the sent-items folder
    // are read from the settings and never written (no field shows them).
    int32_t SMTPPort = 25;
    int32_t SMTPMaxMessage = 32 * 1024 * 1024;
    bool SMTPSaveInSent = true;
    // The language of the tray program's face: "" follows the desktop,
    // "zh_CN" or "en" (Option/UiText.h).
    std::string Language = {};

    bool operator==(const THttpServerSetting&) const = default;
};

// The service's HTTPMail gateway, used when nothing (or an empty text) is stored.
inline constexpr const char* kDefaultHttpServer =
    "http://services.msn.com/svcs/hotmail/httpmail.asp";

// The record with every field at its "nothing stored" value (HttpServer is
// the default URL).
THttpServerSetting DefaultSettings();

// The process-wide record: any thread may take a consistent snapshot. Never
// null; before LoadSettings it is DefaultSettings().
std::shared_ptr<const THttpServerSetting> CurrentSettings();
// Replaces the record (user-interface thread: Options dialog, window placement).
void StoreSettings(const THttpServerSetting& s);

// Reads the own key (creating it when absent) into the process-wide record,
// adopts the desktop's proxy when no proxy host is stored (and, when the
// desktop's http_proxy names the same proxy with a user, that user for an
// empty ProxyUser and its password into memory), and turns a
// POP3Port of 0 into 110. Never throws; a value that cannot be read takes its
// default and is logged; a key that can be neither opened nor created leaves
// the defaults and is remembered for TakeSettingsFailure. So does a settings
// file that other users could change (not ours, or writable by group or
// others, or in such a folder): it is neither read nor, by SaveSettings,
// replaced.
void LoadSettings();
// Whether the last LoadSettings found a URL of the service stored (every
// SaveSettings writes one): false on a first start, before anything has been
// saved, when the default URL stands in.
bool HttpServerStored();
// Writes every value (never ProxyPassword) and the auto-run entry. Throws
// EZError("Failed to set data for '<name>'") on a failed write (the failure is
// logged and also remembered for TakeSettingsFailure); values written before
// it stay written, and the file on disk is never left half written.
void SaveSettings();

// The proxy's password from the desktop's secret store (key
// "proxy:HOST:PORT:USER"), for a ProxyUser whose password is not in memory
// yet; false (with a log line) when the store is absent, fails or holds
// none: the password is then asked for and kept in memory only.
// User-interface thread, at start-up.
bool TakeProxyPasswordFromStore();
// Keeps the proxy's password in the record (memory) and in the desktop's
// secret store where there is one; false (with a log line) when the store
// did not take it.
bool KeepProxyPassword(const std::string& password);
// Only the store's part of it, for the proxy user named (the Options dialog,
// which puts the password in the record it stores).
bool PutProxyPasswordInStore(const std::string& host, int32_t port, const std::string& user,
                             const std::string& password);

// The user information of a proxy URL ("http://user:pass@host:port/"),
// percent-decoded: false when it has none (no "@" in its authority).
bool ProxyUserInfo(const std::string& url, std::string& user, std::string& password);

// A port number as text: one to five decimal digits, at most 65535. False for
// anything else, and port is then left as it was.
bool ParsePort(const std::string& text, int32_t& port);

// The text of the oldest settings failure not yet taken, or "" when none; a
// failure is handed out once. The tray program shows it in one message box.
std::string TakeSettingsFailure();
