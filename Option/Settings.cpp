// The settings record and its persistence: LoadSettings reads the program's
// own key value by value in the order of the table below, then adopts the
// desktop's proxy when no proxy host is stored; SaveSettings writes every
// value, then the auto-run entry.
#include "Option/Settings.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "Option/ProxyBypass.h"
#include "Option/RegistryKeys.h"
#include "ZSocket/ZSocket.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/secret_store.h"

namespace {

enum class FieldKind : uint8_t { Text, Flag, Number };

// One registry value per field, named like the field, in the order they are
// read and written. Placement fields are read only when "WindowLeft" exists.
struct FieldDesc {
    const char* Name;
    FieldKind Kind;
    std::string THttpServerSetting::*Text;
    bool THttpServerSetting::*Flag;
    int32_t THttpServerSetting::*Number;
    bool IsPlacement;
};

using S = THttpServerSetting;
constexpr FieldDesc kFields[] = {
    {"HttpServer", FieldKind::Text, &S::HttpServer, nullptr, nullptr, false},
    {"UseProxy", FieldKind::Flag, nullptr, &S::UseProxy, nullptr, false},
    {"ProxyServer", FieldKind::Text, &S::ProxyServer, nullptr, nullptr, false},
    {"ProxyPort", FieldKind::Number, nullptr, nullptr, &S::ProxyPort, false},
    {"ProxyUser", FieldKind::Text, &S::ProxyUser, nullptr, nullptr, false},
    {"POP3Port", FieldKind::Number, nullptr, nullptr, &S::POP3Port, false},
    {"CheckUnreadOnly", FieldKind::Flag, nullptr, &S::CheckUnreadOnly, nullptr, false},
    {"AutoStart", FieldKind::Flag, nullptr, &S::AutoStart, nullptr, false},
    {"WindowLeft", FieldKind::Number, nullptr, nullptr, &S::WindowLeft, true},
    {"WindowTop", FieldKind::Number, nullptr, nullptr, &S::WindowTop, true},
    {"WindowWidth", FieldKind::Number, nullptr, nullptr, &S::WindowWidth, true},
    {"WindowHeight", FieldKind::Number, nullptr, nullptr, &S::WindowHeight, true},
    {"AllowRemote", FieldKind::Flag, nullptr, &S::AllowRemote, nullptr, false},
    {"TrustedCAFile", FieldKind::Text, &S::TrustedCAFile, nullptr, nullptr, false},
    {"SMTPPort", FieldKind::Number, nullptr, nullptr, &S::SMTPPort, false},
    {"Language", FieldKind::Text, &S::Language, nullptr, nullptr, false},
};

// Read like the values above but not written back: a value the user put in
// the file stays there as written (SaveSettings keeps values it does not
// write).
constexpr FieldDesc kReadOnlyFields[] = {
    {"SMTPMaxMessage", FieldKind::Number, nullptr, nullptr, &S::SMTPMaxMessage, false},
    {"SMTPSaveInSent", FieldKind::Flag, nullptr, &S::SMTPSaveInSent, nullptr, false},
};

constexpr int32_t kDefaultPOP3Port = 110;

std::mutex gRecordMutex;
std::shared_ptr<const THttpServerSetting> gRecord;
// LoadSettings found a URL of the service in the own key.
std::atomic<bool> gHttpServerStored{false};

std::mutex gFailureMutex;
std::string gFailure;

void RouteRegistryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        plat::SetRegistryLog(
            [](int level, const std::string& text) { WriteLog(level, ThreadPrefix() + text); });
    });
}

void RememberFailure(const std::string& text) {
    std::lock_guard<std::mutex> lock(gFailureMutex);
    if (gFailure.empty()) gFailure = text;
}

[[noreturn]] void FailWrite(const std::string& name) {
    std::string text = "Failed to set data for '" + name + "'";
    WriteLog(3, ThreadPrefix() + "Settings: " + text);
    RememberFailure(text);
    throw EZError(text);
}

// A value that exists but cannot be read gives its field the default; the
// reads go on with the next value.
void ReadField(const plat::RegistryKey& key, const FieldDesc& f, const S& defaults, S& out) {
    auto fallBack = [&](const char* why) {
        WriteLog(3, ThreadPrefix() + "Settings: value '" + f.Name + "' " + why +
                        ", the default is used");
    };
    switch (f.Kind) {
        case FieldKind::Text: {
            std::string text;
            if (!key.ReadString(f.Name, text)) {
                if (key.ValueExists(f.Name)) fallBack("is not a text");
                text.clear();  // missing reads as empty
            }
            out.*f.Text = text;
            break;
        }
        case FieldKind::Flag:
        case FieldKind::Number: {
            uint32_t n = 0;
            bool exists = key.ValueExists(f.Name);
            bool ok = exists && key.ReadDWord(f.Name, n);
            if (!ok && (exists || f.IsPlacement))
                fallBack(exists ? "is not a number" : "is missing");
            if (f.Kind == FieldKind::Flag) {
                out.*f.Flag = ok ? n != 0 : defaults.*f.Flag;
            } else {
                out.*f.Number = ok ? static_cast<int32_t>(n) : defaults.*f.Number;
            }
            break;
        }
    }
}

void ReadOwnKey(S& s) {
    const S defaults = DefaultSettings();
    std::string problem;
    std::unique_ptr<plat::RegistryKey> key = OpenRegistryKey(kSettingsKey, true, &problem);
    if (!key) {
        const std::string place = SettingsPlace();
        // as ssh does with its files: refused, with what to do about it
        std::string text =
            problem.empty()
                ? "Cannot open or create the " + place + "; the defaults are used."
                : "The " + place + " is not used: " + problem +
                      ". The defaults are used; keep the file and its folder yours alone "
                      "(chmod 600 on the file, chmod 700 on its folder).";
        WriteLog(3, ThreadPrefix() + "Settings: " + text);
        RememberFailure(text);
        return;
    }
    // only "WindowLeft" decides whether the placement is stored
    bool hasPlacement = key->ValueExists("WindowLeft");
    for (const FieldDesc& f : kFields) {
        if (f.IsPlacement && !hasPlacement) continue;  // keep the defaults
        ReadField(*key, f, defaults, s);
    }
    for (const FieldDesc& f : kReadOnlyFields) ReadField(*key, f, defaults, s);
    gHttpServerStored = !s.HttpServer.empty();
    if (s.HttpServer.empty()) s.HttpServer = kDefaultHttpServer;
}

// The desktop's proxy, taken only when the own key names no proxy host.
void PickUpSystemProxy(S& s) {
    std::unique_ptr<plat::RegistryKey> key = OpenRegistryKey(kInternetSettingsKey, false);
    if (!key || !key->ValueExists("ProxyEnable") || !key->ValueExists("ProxyServer")) return;
    std::string text;
    if (!key->ReadString("ProxyServer", text)) {
        WriteLog(3, ThreadPrefix() + "Settings: the system proxy is not a text, not taken");
        return;
    }
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return;
    int32_t port = 0;
    if (!ParsePort(text.substr(colon + 1), port)) {
        WriteLog(3, ThreadPrefix() + "Settings: the system proxy names no port, not taken");
        return;
    }
    std::string host = text.substr(0, colon);
    // drop a scheme prefix ("http://"), or the names of a per-protocol list;
    // an IPv6 address keeps its brackets ("[::1]"), colons and all
    size_t cut = !host.empty() && host.back() == ']' ? host.rfind('[') : host.find_last_of(":/");
    if (cut != std::string::npos) host.erase(0, host.back() == ']' ? cut : cut + 1);
    // A service the desktop reaches without its proxy (one on the local
    // network or on this machine, listed in no_proxy) must not be sent
    // through it, nor the proxy saved for it.
    std::string bypass;
    const std::string service = UrlHost(s.HttpServer);
    if (key->ReadString("ProxyOverride", bypass) && ProxyBypassCovers(bypass, service)) {
        WriteLog(4, ThreadPrefix() + "Settings: the system proxy is not taken, " + service +
                        " goes without it");
        return;
    }
    s.ProxyServer = host;
    s.ProxyPort = port;
    uint32_t enable = 0;
    s.UseProxy = key->ReadDWord("ProxyEnable", enable) && enable != 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RFC 3986 section 2.1; a "%" without two hex digits stays as written.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The user of the desktop's http_proxy, when it names the proxy the record
// uses: for an empty ProxyUser, and its password (memory only) when the
// user is the record's.
void PickUpProxyUser(S& s) {
    const char* env = std::getenv("http_proxy");
    if (!env || !*env) env = std::getenv("HTTP_PROXY");
    if (!env || !*env || s.ProxyServer.empty()) return;
    std::string user, password;
    if (!ProxyUserInfo(env, user, password) || user.empty()) return;
    const std::optional<std::string> server = plat::EnvironmentProxyServer();
    if (!server) return;
    const size_t colon = server->rfind(':');
    int32_t port = 0;
    if (colon == std::string::npos || !ParsePort(server->substr(colon + 1), port)) return;
    std::string host = server->substr(0, colon);
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host.erase(0, scheme + 3);
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    if (lower(host) != lower(s.ProxyServer) || port != s.ProxyPort) return;
    if (s.ProxyUser.empty()) s.ProxyUser = user;
    if (s.ProxyUser == user && s.ProxyPassword.empty()) s.ProxyPassword = password;
}

}  // namespace

bool TakeProxyPasswordFromStore() {
    const std::shared_ptr<const S> current = CurrentSettings();
    if (current->ProxyUser.empty() || !current->ProxyPassword.empty()) return false;
    const std::string key =
        plat::SecretStore::ProxyKey(current->ProxyServer, current->ProxyPort, current->ProxyUser);
    std::string password, why;
    if (!plat::SecretStore::Get(key, password, why)) {
        WriteLog(3, ThreadPrefix() +
                        "Settings: the proxy password is not taken from the secret "
                        "store (" +
                        why + "); it is kept in memory only");
        return false;
    }
    S s = *current;
    s.ProxyPassword = password;
    StoreSettings(s);
    return true;
}

bool PutProxyPasswordInStore(const std::string& host, int32_t port, const std::string& user,
                             const std::string& password) {
    std::string why;
    if (!plat::SecretStore::Put(plat::SecretStore::ProxyKey(host, port, user), password, why)) {
        WriteLog(3, ThreadPrefix() +
                        "Settings: the proxy password is not kept in the secret "
                        "store (" +
                        why + "); it is kept in memory only");
        return false;
    }
    return true;
}

bool KeepProxyPassword(const std::string& password) {
    S s = *CurrentSettings();
    s.ProxyPassword = password;
    StoreSettings(s);
    if (s.ProxyUser.empty()) return false;
    return PutProxyPasswordInStore(s.ProxyServer, s.ProxyPort, s.ProxyUser, password);
}

bool ProxyUserInfo(const std::string& url, std::string& user, std::string& password) {
    const size_t sep = url.find("://");
    const size_t from = sep == std::string::npos ? 0 : sep + 3;
    const size_t stop = url.find_first_of("/?#", from);
    const std::string authority =
        url.substr(from, stop == std::string::npos ? std::string::npos : stop - from);
    const size_t at = authority.rfind('@');
    if (at == std::string::npos) return false;
    const std::string info = authority.substr(0, at);
    const size_t colon = info.find(':');
    user = PercentDecoded(info.substr(0, colon));
    password = colon == std::string::npos ? std::string() : PercentDecoded(info.substr(colon + 1));
    return true;
}

bool ParsePort(const std::string& text, int32_t& port) {
    if (text.empty() || text.size() > 5) return false;
    int32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > 65535) return false;
    port = n;
    return true;
}

THttpServerSetting DefaultSettings() {
    THttpServerSetting s;
    s.HttpServer = kDefaultHttpServer;
    return s;
}

std::shared_ptr<const THttpServerSetting> CurrentSettings() {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    if (!gRecord) gRecord = std::make_shared<const THttpServerSetting>(DefaultSettings());
    return gRecord;
}

void StoreSettings(const THttpServerSetting& s) {
    auto next = std::make_shared<const THttpServerSetting>(s);
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gRecord.swap(next);
    // the old record is released after the lock, by its last reader
}

bool HttpServerStored() {
    return gHttpServerStored;
}

void LoadSettings() {
    RouteRegistryLog();
    gHttpServerStored = false;
    S s = DefaultSettings();
    ReadOwnKey(s);
    if (s.ProxyServer.empty()) PickUpSystemProxy(s);
    PickUpProxyUser(s);
    if (s.POP3Port == 0) s.POP3Port = kDefaultPOP3Port;
    StoreSettings(s);
}

void SaveSettings() {
    RouteRegistryLog();
    std::shared_ptr<const S> s = CurrentSettings();
    std::unique_ptr<plat::RegistryKey> key = OpenRegistryKey(kSettingsKey, true);
    for (const FieldDesc& f : kFields) {
        bool ok = false;
        if (key) {
            switch (f.Kind) {
                case FieldKind::Text:
                    ok = key->WriteString(f.Name, (*s).*f.Text);
                    break;
                case FieldKind::Flag:
                    ok = key->WriteDWord(f.Name, (*s).*f.Flag ? 1 : 0);
                    break;
                case FieldKind::Number:
                    ok = key->WriteDWord(f.Name, static_cast<uint32_t>((*s).*f.Number));
                    break;
            }
        }
        if (!ok) FailWrite(f.Name);
    }
    key.reset();

    if (s->AutoStart) {
        std::unique_ptr<plat::RegistryKey> run = OpenRegistryKey(kRunKey, true);
        std::string program = plat::ExecutablePath();
        if (!run || program.empty() || !run->WriteString(kAutoRunValue, program)) {
            FailWrite(kAutoRunValue);
        }
        return;
    }
    std::unique_ptr<plat::RegistryKey> run = OpenRegistryKey(kRunKey, false);
    if (!run) return;
    if (!run->DeleteValue(kAutoRunValue)) {
        WriteLog(3, ThreadPrefix() + "Settings: the auto-run entry could not be removed");
    }
}

std::string TakeSettingsFailure() {
    std::lock_guard<std::mutex> lock(gFailureMutex);
    std::string text;
    text.swap(gFailure);
    return text;
}
