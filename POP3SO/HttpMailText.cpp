#include "POP3SO/HttpMailText.h"

#include <charconv>
#include <initializer_list>
#include <optional>
#include <unordered_set>

#include "POP3SO/Maildrop.h"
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
    // A tag that begins in Carry ends in Text: Carry holds none whole.
    if (!Carry.empty()) {
        const std::string joint = Carry + Text.substr(Offset, tag.size() - 1);
        const size_t at = joint.find(tag);
        if (at != std::string::npos && at < Carry.size()) return at;
    }
    const size_t at = Text.find(tag, Offset);
    return at == std::string::npos ? std::string::npos : Carry.size() + (at - Offset);
}

std::string TTagScanner::Next() {
    // Places counted in Carry + Text[Offset..]; Text index = place - Carry
    // size + Offset for places past Carry.
    const size_t p1 = FindJoined(Open);
    if (p1 == std::string::npos) return std::string();
    const size_t p2 = FindJoined(Close);
    if (p2 == std::string::npos || p2 <= p1 + Open.size()) return std::string();
    // Both the content and the closing tag lie in Text: the opening tag
    // ends there, and the closing tag comes after it.
    const size_t base = Offset - Carry.size();
    const size_t contentStart = base + p1 + Open.size();
    const size_t contentEnd = base + p2;
    std::string content = Text.substr(contentStart, contentEnd - contentStart);
    // What stays before the removed element: Carry and Text up to p1.
    std::string kept =
        p1 <= Carry.size() ? Carry.substr(0, p1) : Carry + Text.substr(Offset, p1 - Carry.size());
    const size_t keep = Close.size() - 1;
    Carry = kept.size() > keep ? kept.substr(kept.size() - keep) : kept;
    Offset = contentEnd + Close.size();
    return content;
}

void FillMaildrop(const std::string& listing, bool unreadOnly, Maildrop& drop) {
    std::unordered_set<std::string> listed;
    TTagScanner responses(listing, "D:response");
    for (std::string element = responses.Next(); !element.empty(); element = responses.Next()) {
        const std::string href = HrefForUse(ExtractTag(element, "D:href", false));
        const int32_t size = SizeFromText(ExtractTag(element, "D:getcontentlength", false));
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

int32_t SizeFromText(const std::string& text) {
    int32_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc() || end != last) return 1;
    return value;
}

std::string MoveHeaderLine(const std::string& deletedItemsHref, const std::string& href) {
    std::string folder = deletedItemsHref;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return "Destination: " + folder + Maildrop::LastSegment(href);
}

}  // namespace httpmail
