// The texts of the HTTPMail dialogue: the three PROPFIND bodies, the status
// texts for the main window, the element scanner used on every response,
// the entity decoding of hrefs, and the end test of relayed message data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class Maildrop;

namespace httpmail {

// The PROPFIND body for the gateway URL: the folder root and the special
// folders.
extern const std::string kGatewayBody;
// The PROPFIND body for the folder root: the folder list (283 octets).
extern const std::string kFolderListBody;
// The PROPFIND body for the inbox: the message list with sizes and read
// flags (305 octets).
extern const std::string kInboxListBody;

// Status texts for the main window's connection list, in UTF-8.
inline constexpr const char* kStatusLoggingIn = "正在登录服务器...";
inline constexpr const char* kStatusLoggedIn = "登录成功. 正在检查服务器信息...";
inline constexpr const char* kStatusCheckingMail = "正在检查服务器上的邮件...";
inline constexpr const char* kStatusMailChecked = "完成邮件检查";
inline constexpr const char* kStatusReceiving = "正在收取邮件...";
inline constexpr const char* kStatusDeleting = "正在删除邮件...";

// The content of the first element <tag>...</tag> of text. The closing tag
// is the first one in the whole text (not the first after the opening tag);
// when either tag is missing or nothing stands between them the result is
// empty and nothing is removed. With remove set, the element (tags included)
// is deleted from text. Matching is exact and case-sensitive: an opening tag
// with attributes, another prefix or a self-closing element yields nothing.
std::string ExtractTag(std::string& text, const std::string& tag, bool remove);

// ExtractTag with remove, repeated over one large text without rewriting
// it: the scanner keeps the offset where the rest begins, so taking every
// element of a listing is linear in its size. The text ExtractTag keeps
// before an element holds neither of its tags whole, but its end can join
// what follows the removed element into a new tag ('<<r>A</r>r>B</r>'
// yields A, then B), and an opening tag that begins inside that kept text
// cuts it back, so that what stood before it can take part in the next
// joint. The scanner therefore keeps the whole kept text (Kept) and
// searches across the joint as ExtractTag would.
class TTagScanner {
  public:
    TTagScanner(const std::string& text, std::string tag);
    // The next element's content; empty when ExtractTag would yield empty
    // (after which the scanner stays at the same place).
    std::string Next();

  private:
    // The first tag (open or close) of the text ExtractTag would have now,
    // Kept followed by Text from Offset: its place counted in that text.
    size_t FindJoined(const std::string& tag) const;

    const std::string& Text;
    std::string Open;
    std::string Close;
    size_t Offset = 0;
    // What ExtractTag would have kept before Offset; it holds no whole tag.
    // Each character of Text enters it at most once, so the scan stays
    // linear.
    std::string Kept;
};

// The inbox listing into the maildrop: per "D:response" element its href
// (HrefForUse) and "D:getcontentlength" (SizeFromText); with unreadOnly,
// elements whose "hm:read" is "1" are left out. Only messages become
// entries: an element with an empty or missing href, "D:isfolder" 1, an
// href whose path ends in "/" (a folder), or the path of inboxUrl itself
// (the folder's own entry, which WebDAV servers list) is left out, and so is
// an href listed before. Each entry left out, and each size that cannot be
// read, gets a log line. Linear in the size of the listing.
void FillMaildrop(const std::string& listing, bool unreadOnly, Maildrop& drop,
                  const std::string& inboxUrl = std::string());

// The same resource: the paths of the two URLs (or paths) after the dot
// segments are resolved, a trailing "/" not counted. Scheme and host are
// not compared: a listing names its entries either way.
bool SamePath(const std::string& a, const std::string& b);

// An href of a response made ready for use in a request: entities decoded,
// the dot segments of its path removed (RFC 3986 section 5.2.4), and blanks
// and control characters percent-encoded, so that it cannot break the
// request line or add header lines.
std::string HrefForUse(const std::string& rawHref);

// The five predefined XML entities (&amp; &lt; &gt; &quot; &apos;) decoded,
// left to right; anything else is left as it stands.
std::string DecodeXmlEntities(const std::string& text);

// The end test of the message data sent to the POP3 client.
struct TTailState {
    bool Terminated = false;  // it already ends in LF "." CR LF (or alike)
    bool EndsWithLineEnd = false;
};
// Judges the last four octets of text: they end with a line end when the
// last is CR or LF; the data is terminated when the first "." among them
// stands second or third with a CR or LF right before and after it.
TTailState TailState(const std::string& text);
// What must follow the data whose end is tail to close the multi-line
// reply: "", "." CR LF or CR LF "." CR LF.
std::string TerminatorFor(const std::string& tail);

// A 2xx status.
inline bool IsSuccessStatus(int32_t status) {
    return status >= 200 && status <= 299;
}

// A size of a listing read strictly: decimal digits only (no sign, no
// blanks, no other base or exponent), at most 2147483647. None otherwise.
std::optional<int32_t> StrictSize(const std::string& text);
// A size text of a listing as a non-negative 32-bit number; 1 when it is
// empty or StrictSize cannot read it, so that a POP3 reply never shows a
// size that is no octet count.
int32_t SizeFromText(const std::string& text);

// The request to url goes over TLS: its scheme is https (in any case of
// letters), or it names no host and inherits currentScheme, the scheme of
// the client's requests so far. The HTTP client makes the same choice.
bool GoesOverTls(const std::string& url, const std::string& currentScheme);

// The extra header line of a MOVE: "Destination: ", the deleted-items
// folder (given a trailing "/" when it lacks one) and the href's last
// segment.
std::string MoveHeaderLine(const std::string& deletedItemsHref, const std::string& href);

}  // namespace httpmail
