#include "SMTP/SmtpText.h"

namespace smtptext {

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

namespace {

// An octet that cannot stand in a path of the envelope: it would end or
// split the envelope line, or the path itself.
bool BreaksPath(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '<' || c == '>';
}

}  // namespace

bool SplitPlainResponse(const std::string& message, std::string& authzid, std::string& authcid,
                        std::string& password) {
    const size_t first = message.find('\0');
    if (first == std::string::npos) return false;
    const size_t second = message.find('\0', first + 1);
    if (second == std::string::npos || message.find('\0', second + 1) != std::string::npos)
        return false;
    authzid = message.substr(0, first);
    authcid = message.substr(first + 1, second - first - 1);
    password = message.substr(second + 1);
    return true;
}

bool ParsePathArgument(std::string_view argument, std::string_view keyword, TPathArgument& out) {
    out = TPathArgument();
    if (argument.size() < keyword.size() ||
        UpperAscii(argument.substr(0, keyword.size())) != keyword) {
        return false;
    }
    std::string_view rest = TrimBlanks(argument.substr(keyword.size()));
    if (rest.empty() || rest.front() != '<') return false;
    const size_t close = rest.find('>');
    if (close == std::string_view::npos) return false;
    const std::string_view address = rest.substr(1, close - 1);
    for (unsigned char c : address) {
        if (BreaksPath(c)) return false;
    }
    out.Address = std::string(address);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ' ') return false;
    while (!(rest = TrimBlanks(rest)).empty()) {
        const size_t end = rest.find(' ');
        const std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        const size_t equals = word.find('=');
        const std::string name = UpperAscii(word.substr(0, equals));
        if (name.empty()) return false;
        out.Parameters.emplace_back(name, equals == std::string_view::npos
                                              ? std::string()
                                              : std::string(word.substr(equals + 1)));
    }
    return true;
}

bool ParseDecimal(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
    }
    value = n;
    return true;
}

std::string EnvelopeText(const std::string& sender, const std::vector<std::string>& recipients) {
    std::string text = "MAIL FROM:<" + sender + ">\r\n";
    for (const std::string& recipient : recipients) text += "RCPT TO:<" + recipient + ">\r\n";
    text += "\r\n";
    return text;
}

}  // namespace smtptext
