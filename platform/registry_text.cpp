// Text forms used by the registry backings: the registry-export file syntax
// (REGEDIT4), Desktop Entry Exec quoting, and the proxy environment.
//
// REGEDIT4 grammar, one item a line (CR LF or LF; blank lines and lines
// starting with ';' are ignored):
//   REGEDIT4 | Windows Registry Editor Version 5.00     header
//   [HKEY_CURRENT_USER\Software\...]                     section
//   "Name"="text"      text, with \\ and \" (we also write \r, \n)
//   "Name"=dword:0000006e                                number, 1-8 hex digits
//   "Name"=hex:01,02,\                                   other types, kept raw;
//     03                                                 a trailing \ continues
//   "Name"=-                                             removes an earlier value
//   @=...                                                the unnamed value
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "platform/registry_internal.h"

namespace plat {

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

bool IEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IStartsWith(const std::string& s, size_t pos, const std::string& prefix) {
    return s.size() >= pos + prefix.size() && IEquals(s.substr(pos, prefix.size()), prefix);
}

// A quoted string at s[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t& pos, std::string& out) {
    out.clear();
    if (pos >= s.size() || s[pos] != '"') return false;
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= s.size()) return false;
        switch (s[pos]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            default:
                return false;
        }
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class LineKind { Value, Remove, Bad };

// One value line (already trimmed, continuation lines joined).
LineKind ParseValueLine(const std::string& line, RegValue& v) {
    size_t pos = 0;
    v = RegValue{};
    if (line[0] == '@') {
        pos = 1;
    } else if (!ParseQuoted(line, pos, v.Name)) {
        return LineKind::Bad;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return LineKind::Bad;
    std::string data = Trim(line.substr(pos + 1));
    if (data == "-") return LineKind::Remove;
    if (!data.empty() && data[0] == '"') {
        size_t p = 0;
        if (!ParseQuoted(data, p, v.Text) || p != data.size()) return LineKind::Bad;
        v.Type = RegType::String;
        return LineKind::Value;
    }
    if (IStartsWith(data, 0, "dword:")) {
        std::string digits = data.substr(6);
        if (digits.empty() || digits.size() > 8) return LineKind::Bad;
        uint32_t n = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0) return LineKind::Bad;
            n = (n << 4) | static_cast<uint32_t>(d);
        }
        v.Type = RegType::DWord;
        v.Number = n;
        return LineKind::Value;
    }
    if (IStartsWith(data, 0, "hex")) {
        v.Type = RegType::Other;
        v.Text = data;
        return LineKind::Value;
    }
    return LineKind::Bad;
}

// A line whose value is written in hex, as the value parser reads it ("=",
// blanks, then "hex" in any case): such a value may continue over lines
// ending in a backslash.
bool IsHexValueLine(const std::string& line) {
    for (size_t eq = line.find('='); eq != std::string::npos; eq = line.find('=', eq + 1)) {
        size_t data = eq + 1;
        while (data < line.size() && (line[data] == ' ' || line[data] == '\t')) ++data;
        if (IStartsWith(line, data, "hex")) return true;
    }
    return false;
}

void Skip(const std::string& origin, size_t lineNo, const std::string& why) {
    RegistryLogLine(3, "Registry: " + (origin.empty() ? std::string("settings") : origin) +
                           " line " + std::to_string(lineNo) + " skipped: " + why);
}

void PutValue(std::vector<RegValue>& values, RegValue v) {
    for (RegValue& old : values) {
        if (IEquals(old.Name, v.Name)) {
            old = std::move(v);  // a later line wins, as on import
            return;
        }
    }
    values.push_back(std::move(v));
}

void RemoveValue(std::vector<RegValue>& values, const std::string& name) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (IEquals(values[i].Name, name)) {
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

std::string Hex8(uint32_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, n >>= 4) s[static_cast<size_t>(i)] = kDigits[n & 0xF];
    return s;
}

}  // namespace

std::vector<RegValue> ParseRegFile(const std::string& text, const std::string& section,
                                   const std::string& origin) {
    std::vector<RegValue> values;
    bool inSection = true;  // values before any section line are taken as ours
    bool first = true;
    size_t pos = 0, lineNo = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        size_t startLine = ++lineNo;
        if (first && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);  // UTF-8 mark
        std::string line = Trim(raw);
        // a hex value may continue over lines ending in a backslash
        while (!line.empty() && line.back() == '\\' && IsHexValueLine(line) && pos < text.size()) {
            end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            line.pop_back();
            // trimmed again: what the join leaves at its end is what a
            // later read of the written value would see there
            line = Trim(line + Trim(text.substr(pos, end - pos)));
            pos = end + 1;
            ++lineNo;
        }
        // A continuation at the end of the text continues nothing: kept, it
        // would swallow the line after it once the file is written again.
        // Blanks before such a backslash go with it, so the value reads the
        // same once written again.
        if (IsHexValueLine(line)) {
            while (!line.empty() && line.back() == '\\')
                line = Trim(line.substr(0, line.size() - 1));
        }
        if (line.empty() || line[0] == ';') continue;
        if (first) {
            first = false;
            if (line == "REGEDIT4" || IStartsWith(line, 0, "Windows Registry Editor")) continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']') {
                Skip(origin, startLine, "malformed section line");
                continue;
            }
            inSection = IEquals(line.substr(1, line.size() - 2), section);
            if (!inSection) Skip(origin, startLine, "section of another key");
            continue;
        }
        if (!inSection) continue;
        RegValue v;
        switch (line[0] == '"' || line[0] == '@' ? ParseValueLine(line, v) : LineKind::Bad) {
            case LineKind::Value:
                PutValue(values, std::move(v));
                break;
            case LineKind::Remove:
                RemoveValue(values, v.Name);
                break;
            case LineKind::Bad:
                Skip(origin, startLine, "not a value of the form \"Name\"=...");
                break;
        }
    }
    return values;
}

std::string QuoteRegString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

std::string FormatRegFile(const std::vector<RegValue>& values, const std::string& section) {
    std::string out = "REGEDIT4\n\n[" + section + "]\n";
    for (const RegValue& v : values) {
        std::string name = v.Name.empty() ? std::string("@") : QuoteRegString(v.Name);
        switch (v.Type) {
            case RegType::String:
                out += name + "=" + QuoteRegString(v.Text) + "\n";
                break;
            case RegType::DWord:
                out += name + "=dword:" + Hex8(v.Number) + "\n";
                break;
            case RegType::Other:
                out += name + "=" + v.Text + "\n";
                break;
            case RegType::None:
                break;
        }
    }
    return out;
}

// freedesktop.org Desktop Entry format, "The Exec key": a quoted argument escapes
// '"', '`', '$' and '\' with a backslash, a literal '%' is "%%", and the
// string-value escapes (\\, \n, \t, \r) apply on top of that.
std::string DesktopExecQuote(const std::string& path) {
    std::string arg = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            arg += '\\';
            arg += c;
        } else if (c == '%') {
            arg += "%%";
        } else {
            arg += c;
        }
    }
    arg += '"';
    std::string out;
    for (char c : arg) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> DesktopExecUnquote(const std::string& exec) {
    std::string arg;  // after the string-value escapes
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\') {
            arg += exec[i];
            continue;
        }
        if (++i >= exec.size()) return std::nullopt;
        switch (exec[i]) {
            case '\\':
                arg += '\\';
                break;
            case 'n':
                arg += '\n';
                break;
            case 't':
                arg += '\t';
                break;
            case 'r':
                arg += '\r';
                break;
            case 's':
                arg += ' ';
                break;
            default:
                return std::nullopt;
        }
    }
    std::string path;
    size_t i = 0;
    if (!arg.empty() && arg[0] == '"') {
        for (i = 1; i < arg.size() && arg[i] != '"'; ++i) {
            char c = arg[i];
            if (c == '\\') {
                if (i + 1 >= arg.size()) return std::nullopt;
                c = arg[++i];
            } else if (c == '%') {
                if (i + 1 >= arg.size() || arg[i + 1] != '%') return std::nullopt;
                ++i;
            }
            path += c;
        }
        if (i >= arg.size()) return std::nullopt;  // no closing quote
    } else {
        // a hand-written entry: the program is the first word
        for (; i < arg.size() && arg[i] != ' ' && arg[i] != '\t'; ++i) {
            if (arg[i] == '%') {
                if (i + 1 >= arg.size() || arg[i + 1] != '%') return std::nullopt;
                ++i;
            }
            path += arg[i];
        }
    }
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<std::string> EnvironmentProxyServer() {
    const char* env = std::getenv("http_proxy");
    if (!env || !*env) env = std::getenv("HTTP_PROXY");
    if (!env || !*env) return std::nullopt;
    std::string value = Trim(env);
    std::string scheme;
    size_t rest = 0;
    size_t sep = value.find("://");
    if (sep != std::string::npos) {
        scheme = value.substr(0, sep + 3);
        rest = sep + 3;
    }
    size_t stop = value.find_first_of("/?#", rest);
    std::string authority =
        value.substr(rest, stop == std::string::npos ? std::string::npos : stop - rest);
    // user information (and with it any password) is dropped, never kept
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty()) return std::nullopt;
    size_t hostEnd = authority[0] == '[' ? authority.find(']') : 0;
    if (hostEnd == std::string::npos) return std::nullopt;
    if (authority.find(':', hostEnd) == std::string::npos) authority += ":80";
    return scheme + authority;
}

std::optional<std::string> EnvironmentProxyBypass() {
    const char* env = std::getenv("no_proxy");
    if (!env || !*env) env = std::getenv("NO_PROXY");
    if (!env) return std::nullopt;
    std::string value = Trim(env);
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace plat
