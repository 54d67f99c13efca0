#include "Option/OptionLogic.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Option/Prompter.h"
#include "Option/UiText.h"

#ifndef VAZIVOD_VERSION
#define VAZIVOD_VERSION "1.0"
#endif

namespace {

constexpr uint32_t kMaxPort = 65535;
// A CA bundle is a few hundred KiB; what is read of a larger file still
// finds a certificate near its start.
constexpr size_t kMaxCAFileScanBytes = 16u << 20;

bool sheetOpen = false;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The first `units` UTF-16 units of a UTF-8 text, as an edit counts them.
std::string LeftUnits(const std::string& text, size_t units) {
    size_t i = 0, counted = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t weight = length == 4 ? 2 : 1;
        if (counted + weight > units) break;
        counted += weight;
        i += length;
    }
    return text.substr(0, std::min(i, text.size()));
}

// 1 to 65535, as read by ReadUnsigned; 0 when outside.
uint32_t ValidPort(const std::string& text) {
    const uint32_t port = ReadUnsigned(text);
    return (port >= 1 && port <= kMaxPort) ? port : 0;
}

// 0 to 65535 in decimal digits (0: no SMTP service). Unlike ReadUnsigned,
// letters and an empty edit are not 0 here, since 0 has a meaning.
bool ValidSmtpPort(const std::string& text, uint32_t& port) {
    const std::string t = Trimmed(text);
    if (t.empty()) return false;
    uint32_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > kMaxPort) return false;
    }
    port = value;
    return true;
}

TPageVerdict RefusePort(TOptionControl control, TMessagePrompter& prompter,
                        const char* text = kPortWarningText) {
    // The box has no owner window: it stands on its own above the sheet.
    prompter.Warn(nullptr, text, kPortWarningCaption);
    return {false, control};
}

TPageVerdict ApplyPortPage(const TPortFields& f, THttpServerSetting& s,
                           TMessagePrompter& prompter) {
    const uint32_t port = ValidPort(f.Port);
    if (port == 0) return RefusePort(TOptionControl::Port, prompter);
    s.POP3Port = static_cast<int32_t>(port);
    s.AllowRemote = f.AllowRemote;
    uint32_t smtpPort = 0;
    if (!ValidSmtpPort(f.SMTPPort, smtpPort))
        return RefusePort(TOptionControl::SMTPPort, prompter, kSmtpPortWarningText);
    s.SMTPPort = static_cast<int32_t>(smtpPort);
    return {};
}

// keepPassword: a new proxy password also goes to the secret store (OK, not
// a connection test).
TPageVerdict ApplyServerFields(const TServerFields& f, THttpServerSetting& s,
                               TMessagePrompter& prompter, bool keepPassword) {
    // In this order: the URL, the proxy switch and host are stored even when
    // the proxy port is then refused.
    const std::string url = LeftUnits(f.Server, kMaxUrlChars);
    s.HttpServer = url.empty() ? std::string(kDefaultHttpServer) : url;
    // Refused here rather than at the next fetch, where it would read as the
    // service's fault; the record keeps the file it had.
    const std::string caFile = Trimmed(f.TrustedCAFile);
    if (const TCAFileCheck check = CheckTrustedCAFile(caFile); check != TCAFileCheck::Usable) {
        prompter.Warn(nullptr, CAFileWarning(check, caFile), kPortWarningCaption);
        return {false, TOptionControl::TrustedCAFile};
    }
    s.TrustedCAFile = caFile;
    s.UseProxy = f.UseProxy;
    if (!s.UseProxy) return {};
    if (!f.ProxyHost.empty()) s.ProxyServer = f.ProxyHost;
    const uint32_t port = ValidPort(f.ProxyPort);
    if (port == 0) return RefusePort(TOptionControl::ProxyPort, prompter);
    s.ProxyPort = static_cast<int32_t>(port);
    s.ProxyUser = Trimmed(f.ProxyUser);
    // Kept in the record (memory); a new one also in the secret store, where
    // there is one, so that the next start finds it.
    if (keepPassword && f.ProxyPassword != s.ProxyPassword && !f.ProxyPassword.empty() &&
        !s.ProxyUser.empty())
        PutProxyPasswordInStore(s.ProxyServer, s.ProxyPort, s.ProxyUser, f.ProxyPassword);
    s.ProxyPassword = s.ProxyUser.empty() ? std::string() : f.ProxyPassword;
    return {};
}

TPageVerdict ApplyOtherPage(const TOtherFields& f, THttpServerSetting& s) {
    s.CheckUnreadOnly = f.CheckUnreadOnly;
    s.Language = f.Language;
    s.AutoStart = f.AutoStart;
    return {};
}

}  // namespace

TCAFileCheck CheckTrustedCAFile(const std::string& path) {
    if (path.empty()) return TCAFileCheck::Usable;
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status)) return TCAFileCheck::Missing;
    if (std::filesystem::is_directory(status)) return TCAFileCheck::Folder;
    std::ifstream in(file, std::ios::binary);
    if (!in) return TCAFileCheck::Unreadable;
    std::string text(kMaxCAFileScanBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return TCAFileCheck::Unreadable;
    text.resize(static_cast<size_t>(in.gcount()));
    const size_t begin = text.find("-----BEGIN CERTIFICATE-----");
    if (begin == std::string::npos ||
        text.find("-----END CERTIFICATE-----", begin) == std::string::npos)
        return TCAFileCheck::NoCertificate;
    return TCAFileCheck::Usable;
}

std::string CAFileWarning(TCAFileCheck check, const std::string& path) {
    const char* format = nullptr;
    switch (check) {
        case TCAFileCheck::Usable:
            return {};
        case TCAFileCheck::Missing:
            format = kCAFileMissingText;
            break;
        case TCAFileCheck::Folder:
            format = kCAFileFolderText;
            break;
        case TCAFileCheck::Unreadable:
            format = kCAFileUnreadableText;
            break;
        case TCAFileCheck::NoCertificate:
            format = kCAFileNoCertificateText;
            break;
    }
    std::string text = UiText(format);
    const size_t at = text.find("%s");
    return text.replace(at, 2, path);
}

TOptionFields FieldsFrom(const THttpServerSetting& s) {
    TOptionFields f;
    f.Port.Port = std::to_string(static_cast<uint32_t>(s.POP3Port));
    f.Port.AllowRemote = s.AllowRemote;
    f.Port.SMTPPort = std::to_string(static_cast<uint32_t>(s.SMTPPort));
    f.Server.Server = s.HttpServer;
    f.Server.TrustedCAFile = s.TrustedCAFile;
    f.Server.UseProxy = s.UseProxy;
    f.Server.ProxyHost = s.ProxyServer;
    f.Server.ProxyPort = s.ProxyPort > 0 ? std::to_string(s.ProxyPort) : std::string();
    f.Server.ProxyUser = s.ProxyUser;
    f.Server.ProxyPassword = s.ProxyPassword;
    f.Other.CheckUnreadOnly = s.CheckUnreadOnly;
    f.Other.AutoStart = s.AutoStart;
    f.Other.Language = s.Language;
    return f;
}

TPageVerdict ApplyPage(int page, const TOptionFields& fields, THttpServerSetting& s,
                       TMessagePrompter& prompter) {
    switch (page) {
        case kPortPageIndex:
            return ApplyPortPage(fields.Port, s, prompter);
        case kServerPageIndex:
            return ApplyServerFields(fields.Server, s, prompter, true);
        case kOtherPageIndex:
            return ApplyOtherPage(fields.Other, s);
        default:
            return {};
    }
}

TSheetVerdict ApplyShownPages(const std::array<bool, kOptionPageCount>& shown,
                              const TOptionFields& fields, TMessagePrompter& prompter) {
    THttpServerSetting record = *CurrentSettings();
    TSheetVerdict verdict;
    for (int page = 0; page < kOptionPageCount; ++page) {
        if (!shown[static_cast<size_t>(page)]) continue;  // a page never shown changes nothing
        const TPageVerdict v = ApplyPage(page, fields, record, prompter);
        if (!v.Accepted) {
            verdict = {page, v.Focus};
            break;
        }
    }
    StoreSettings(record);
    return verdict;
}

TPageVerdict SettingsForTest(const TServerFields& fields, THttpServerSetting& s,
                             TMessagePrompter& prompter) {
    return ApplyServerFields(fields, s, prompter, false);
}

bool IsFirstStart() {
    return !HttpServerStored();
}

int StartPageIndex(int requested) {
    return (requested >= 0 && requested < kOptionPageCount) ? requested : 0;
}

const char* HelpPageFor(int page) {
    return kOptionPages[static_cast<size_t>(StartPageIndex(page))].HelpPage;
}

uint32_t ReadUnsigned(const std::string& text) {
    const std::string t = Trimmed(text);
    if (t.empty()) return 0;
    uint64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<uint32_t>(value);
}

bool EnterOptionSheet() {
    if (sheetOpen) return false;
    sheetOpen = true;
    return true;
}

void LeaveOptionSheet() {
    sheetOpen = false;
}

bool OptionSheetOpen() {
    return sheetOpen;
}

std::string AboutVersionLine() {
    return UiText("版本 ") + VAZIVOD_VERSION;
}
