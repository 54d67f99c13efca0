#include "POP3SO/HttpMailText.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_set>

#include "POP3SO/Maildrop.h"
#include "ZSocket/ZSocket.h"
#include "httpCli/HttpText.h"
#include "httpCli/HttpUrl.h"

namespace httpmail {

namespace {

// Lines joined with CR LF, none after the last.
std::string JoinLines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Where an element stands: its opening tag at Start, its content between
// ContentStart and ContentEnd, its closing tag up to End.
struct TElementPlace {
    size_t Start;
    size_t ContentStart;
    size_t ContentEnd;
    size_t End;
};

// The first element open...close at or after from: the first opening tag,
// and the first closing tag (not the first after the opening tag). None when
// either is missing or nothing stands between them.
std::optional<TElementPlace> FindElement(const std::string& text, const std::string& open,
                                         const std::string& close, size_t from) {
    const size_t p1 = text.find(open, from);
    if (p1 == std::string::npos) return std::nullopt;
    const size_t p2 = text.find(close, from);
    if (p2 == std::string::npos || p2 <= p1 + open.size()) return std::nullopt;
    return TElementPlace{p1, p1 + open.size(), p2, p2 + close.size()};
}

}  // namespace

const std::string kGatewayBody = JoinLines({
    "<?xml version=\"1.0\"?>",
    "<D:propfind xmlns:D=\"DAV:\" xmlns:h=\"http://schemas.microsoft.com/hotmail/\"",
    "xmlns:hm=\"urn:schemas:httpmail:\">",
    "  <D:prop>",
    "    <h:adbar/>",
    "    <hm:contacts/>",
    "    <hm:inbox/>",
    "    <hm:outbox/>",
    "    <hm:sendmsg/>",
    "    <hm:sentitems/>",
    "    <hm:deleteditems/>",
    "    <hm:drafts/>",
    "    <hm:msgfolderroot/>",
    "    <h:sig/>",
    "  </D:prop>",
    "</D:propfind>",
});

// "hm:special" is asked for twice; both lines go out as they stand.
const std::string kFolderListBody = JoinLines({
    "<?xml version=\"1.0\"?>",
    "<D:propfind xmlns:D=\"DAV:\" xmlns:hm=\"urn:schemas:httpmail:\">",
    "  <D:prop>",
    "    <D:isfolder/>",
    "    <D:displayname/>",
    "    <hm:special/>",
    "    <D:hassubs/>",
    "    <D:nosubs/>",
    "    <hm:unreadcount/>",
    "    <D:visiblecount/>",
    "    <hm:special/>",
    "  </D:prop>",
    "</D:propfind>",
});

const std::string kInboxListBody = JoinLines({
    "<?xml version=\"1.0\"?>",
    "<D:propfind xmlns:D=\"DAV:\" xmlns:hm=\"urn:schemas:httpmail:\"",
    "xmlns:m=\"urn:schemas:mailheader:\">",
    "  <D:prop>",
    "    <D:isfolder/>",
    "    <hm:read/>",
    "    <m:hasattachment/>",
    "    <m:to/>",
    "    <m:from/>",
    "    <m:subject/>",
    "    <m:date/>",
    "    <D:getcontentlength/>",
    "  </D:prop>",
    "</D:propfind>",
});

std::string ExtractTag(std::string& text, const std::string& tag, bool remove) {
    const std::optional<TElementPlace> place =
        FindElement(text, "<" + tag + ">", "</" + tag + ">", 0);
    if (!place) return std::string();
    std::string content = text.substr(place->ContentStart, place->ContentEnd - place->ContentStart);
    if (remove) text.erase(place->Start, place->End - place->Start);
    return content;
}

TTagScanner::TTagScanner(const std::string& text, std::string tag)
    : Text(text), Open("<" + tag + ">"), Close("</" + tag + ">") {}

size_t TTagScanner::FindJoined(const std::string& tag) const {
    // Kept holds no tag whole: one that begins there ends in Text, so it
    // begins within the last tag.size() - 1 characters of Kept.
    const size_t tail = std::min(Kept.size(), tag.size() - 1);
    if (tail > 0) {
        const std::string joint =
            Kept.substr(Kept.size() - tail) + Text.substr(Offset, tag.size() - 1);
        const size_t at = joint.find(tag);
        if (at != std::string::npos && at < tail) return Kept.size() - tail + at;
    }
    const size_t at = Text.find(tag, Offset);
    return at == std::string::npos ? std::string::npos : Kept.size() + (at - Offset);
}

std::string TTagScanner::Next() {
    // Places counted in Kept + Text[Offset..]; a place p past Kept is
    // Text index p - Kept size + Offset.
    const size_t p1 = FindJoined(Open);
    if (p1 == std::string::npos) return std::string();
    const size_t p2 = FindJoined(Close);
    if (p2 == std::string::npos || p2 <= p1 + Open.size()) return std::string();
    // The opening tag ends in Text, so the content and the closing tag
    // after it lie in Text too.
    const size_t contentStart = p1 + Open.size() - Kept.size() + Offset;
    const size_t contentEnd = p2 - Kept.size() + Offset;
    std::string content = Text.substr(contentStart, contentEnd - contentStart);
    // What stays before the removed element: Kept + Text up to p1.
    if (p1 <= Kept.size()) {
        Kept.resize(p1);
    } else {
        Kept.append(Text, Offset, p1 - Kept.size());
    }
    Offset = contentEnd + Close.size();
    return content;
}

namespace {

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string TrimXmlBlanks(const std::string& text) {
    size_t from = 0;
    size_t to = text.size();
    while (from < to && IsXmlBlank(text[from])) ++from;
    while (to > from && IsXmlBlank(text[to - 1])) --to;
    return text.substr(from, to - from);
}

// A text from the service made fit for one log line: short, and with no
// line ends or other control characters in it.
std::string ForLog(const std::string& text) {
    constexpr size_t kMaxLogChars = 200;
    std::string out;
    for (char c : text.substr(0, kMaxLogChars)) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    if (text.size() > kMaxLogChars) out += "...";
    return out;
}

void LogLeftOut(const std::string& href, const char* why) {
    WriteLog(4, ThreadPrefix() + "Inbox listing: entry '" + ForLog(href) + "' left out: " + why);
}

// The path of a URL or path, dot segments resolved, without a trailing
// "/" (the root stays "/").
std::string ComparablePath(const std::string& url) {
    std::string path = RemoveDotSegments(SplitUrl(url).Target());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

bool SamePath(const std::string& a, const std::string& b) {
    return ComparablePath(a) == ComparablePath(b);
}

void FillMaildrop(const std::string& listing, bool unreadOnly, Maildrop& drop,
                  const std::string& inboxUrl) {
    std::unordered_set<std::string> listed;
    TTagScanner responses(listing, "D:response");
    for (std::string element = responses.Next(); !element.empty(); element = responses.Next()) {
        const std::string rawHref = ExtractTag(element, "D:href", false);
        const std::string href = HrefForUse(rawHref);
        // Only messages: a request for anything else would fetch a folder's
        // page as mail, and its MOVE at QUIT would move the folder.
        if (TrimXmlBlanks(rawHref).empty()) {
            LogLeftOut(href, "no href");
            continue;
        }
        if (TrimXmlBlanks(ExtractTag(element, "D:isfolder", false)) == "1") {
            LogLeftOut(href, "a folder");
            continue;
        }
        if (SplitUrl(href).Target().back() == '/') {
            LogLeftOut(href, "a folder's URL");
            continue;
        }
        if (!inboxUrl.empty() && SamePath(href, inboxUrl)) {
            LogLeftOut(href, "the inbox itself");
            continue;
        }
        const std::string sizeText = ExtractTag(element, "D:getcontentlength", false);
        const int32_t size = SizeFromText(sizeText);
        if (!sizeText.empty() && !StrictSize(sizeText)) {
            WriteLog(4, ThreadPrefix() + "Inbox listing: size '" + ForLog(sizeText) + "' of '" +
                            ForLog(href) + "' is no octet count; " + std::to_string(size) +
                            " used");
        }
        if (unreadOnly && ExtractTag(element, "hm:read", false) == "1") continue;
        // One message, one entry: a second entry would give the client the
        // same unique-id twice and fetch and move the message twice.
        if (!listed.insert(href).second) continue;
        drop.AddMessage(href, size);
    }
}

std::string HrefForUse(const std::string& rawHref) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string href = RemoveUrlDotSegments(DecodeXmlEntities(rawHref));
    std::string out;
    out.reserve(href.size());
    for (char c : href) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string DecodeXmlEntities(const std::string& text) {
    struct TEntity {
        std::string_view Name;
        char Value;
    };
    static constexpr TEntity kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool decoded = false;
        if (text[i] == '&') {
            const std::string_view rest = std::string_view(text).substr(i);
            for (const TEntity& e : kEntities) {
                if (rest.substr(0, e.Name.size()) == e.Name) {
                    out += e.Value;
                    i += e.Name.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) out += text[i++];
    }
    return out;
}

TTailState TailState(const std::string& text) {
    const std::string t = text.size() > 4 ? text.substr(text.size() - 4) : text;
    TTailState state;
    state.EndsWithLineEnd = !t.empty() && IsLineEnd(t.back());
    const size_t dot = t.find('.');
    // Positions 2 and 3 counted from 1 are indexes 1 and 2.
    if (dot == 1 || dot == 2) {
        state.Terminated = dot + 1 < t.size() && IsLineEnd(t[dot - 1]) && IsLineEnd(t[dot + 1]);
    }
    return state;
}

std::string TerminatorFor(const std::string& tail) {
    const TTailState state = TailState(tail);
    if (state.Terminated) return std::string();
    return state.EndsWithLineEnd ? ".\r\n" : "\r\n.\r\n";
}

std::optional<int32_t> StrictSize(const std::string& text) {
    uint64_t value = 0;
    if (!httpcli::ParseDecimal(text, std::numeric_limits<int32_t>::max(), value)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

int32_t SizeFromText(const std::string& text) {
    return StrictSize(text).value_or(1);
}

bool GoesOverTls(const std::string& url, const std::string& currentScheme) {
    const TUrlParts parts = SplitUrl(url);
    return httpcli::EqualsIgnoreCase(parts.Host.empty() ? currentScheme : parts.Scheme, "https");
}

std::string MoveHeaderLine(const std::string& deletedItemsHref, const std::string& href) {
    std::string folder = deletedItemsHref;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return "Destination: " + folder + Maildrop::LastSegment(href);
}

}  // namespace httpmail
