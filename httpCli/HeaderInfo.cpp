// THeaderInfo: defaults, composing request lines and reading response lines.
#include "httpCli/HeaderInfo.h"

#include <limits>

#include "ZSocket/ZSocket.h"
#include "httpCli/HttpText.h"

namespace httpcli {

// Writes length only on success, so a caller must have its own fallback for false. The int32
// maximum passed to ParseDecimal is what makes the narrowing cast lossless.
bool ReadContentLength(const std::string& value, int32_t& length) {
    uint64_t v = 0;
    if (!ParseDecimal(TrimBlanks(value), std::numeric_limits<int32_t>::max(), v)) return false;
    length = static_cast<int32_t>(v);
    return true;
}

namespace {

// A value as it goes into a log line: short, and only printable ASCII.
std::string Quoted(std::string_view value) {
    // A 40-character value shows its first 32 characters followed by "...".
    constexpr size_t kMaxShown = 32;
    std::string shown;
    for (char c : value.substr(0, kMaxShown)) {
        // Bytes above 127 turn into "?" whether char is signed or not: as negative numbers they
        // fail the first test, as large ones the second.
        shown += (c >= 32 && c < 127) ? c : '?';
    }
    if (value.size() > kMaxShown) shown += "...";
    return "'" + shown + "'";
}

}  // namespace

// Reads the list without changing it. It has to run before ReadHeaders, which takes the
// Content-Length line out of the same list. length is set only for Length, and why only for
// Unusable.
TLengthHeaders ReadContentLengths(const TIdHeaderList& lines, int32_t& length, std::string& why) {
    bool found = false;
    uint64_t first = 0;
    for (int i = 0; i < lines.Count(); ++i) {
        if (!EqualsIgnoreCase(lines.HeaderName(i), "Content-Length")) continue;
        // The line's own value, with its continuation lines (obs-fold).
        const std::string& line = lines.Get(i);
        std::string value = line.substr(line.find(':') + 1);
        // Folded lines are joined with a blank, so a list broken after its comma is still read as
        // one value.
        for (int j = i + 1; j < lines.Count() && TIdHeaderList::IsContinuation(lines.Get(j)); ++j)
            value += " " + lines.Get(j);
        size_t from = 0;
        for (;;) {
            const size_t comma = value.find(',', from);
            // With no comma left, npos as the count takes the rest of the value. "100, 100" gives
            // "100" twice, the blank being trimmed.
            const std::string item = TrimBlanks(std::string_view(value).substr(
                from, comma == std::string::npos ? comma : comma - from));
            uint64_t v = 0;
            if (!ParseDecimal(item, std::numeric_limits<int32_t>::max(), v)) {
                why = "Content-Length " + Quoted(TrimBlanks(value)) + " is not a length";
                return TLengthHeaders::Unusable;
            }
            // first outlives both loops, so values are compared within one list and also across
            // repeated lines: 100 on one line and 200 on another end here.
            if (found && v != first) {
                why = "Content-Length values " + std::to_string(first) + " and " +
                      std::to_string(v) + " differ";
                return TLengthHeaders::Unusable;
            }
            found = true;
            first = v;
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    if (!found) return TLengthHeaders::Absent;
    length = static_cast<int32_t>(first);
    return TLengthHeaders::Length;
}

}  // namespace httpcli

namespace {

// Turns a failed parse into an exception, unlike ReadContentLength, and accepts the whole unsigned
// 32-bit range.
uint32_t ReadRangeNumber(const std::string& text) {
    uint64_t v = 0;
    if (!httpcli::ParseDecimal(text, std::numeric_limits<uint32_t>::max(), v)) {
        throw EZError(httpcli::ConversionErrorText(text));
    }
    return static_cast<uint32_t>(v);
}

// The text fields ReadHeaders takes, in the order it takes them;
// "Content-Length" and "Content-Range" are read on their own in between.
struct TTextHeader {
    const char* Name;
    // A pointer to member lets one loop fill or write any of these fields through this->*.
    std::string THeaderInfo::*Field;
};

// A header named here is removed from the response list, and so no longer reaches ExtraHeaders.
constexpr TTextHeader kHeadersBeforeLength[] = {
    {"Location", &THeaderInfo::Location},
    {"Server", &THeaderInfo::Server},
    {"Connection", &THeaderInfo::Connection},
    {"Content-Version", &THeaderInfo::ContentVersion},
    {"WWW-Authenticate", &THeaderInfo::WWWAuthenticate},
    {"Content-Encoding", &THeaderInfo::ContentEncoding},
    {"Content-Language", &THeaderInfo::ContentLanguage},
    {"Content-Type", &THeaderInfo::ContentType},
};

constexpr TTextHeader kHeadersAfterRange[] = {
    {"Date", &THeaderInfo::Date},
    {"Last-Modified", &THeaderInfo::LastModified},
    {"Expires", &THeaderInfo::Expires},
    {"Proxy-Authenticate", &THeaderInfo::ProxyAuthenticate},
};

// The request lines, in the order WriteHeaders appends them.
constexpr TTextHeader kRequestTextHeaders[] = {
    {"Accept", &THeaderInfo::Accept},
    {"Accept-Charset", &THeaderInfo::AcceptCharSet},
    {"Accept-Encoding", &THeaderInfo::AcceptEncoding},
    {"Accept-Language", &THeaderInfo::AcceptLanguage},
    {"From", &THeaderInfo::From},
    {"Referer", &THeaderInfo::Referer},
    {"User-Agent", &THeaderInfo::UserAgent},
    {"Connection", &THeaderInfo::Connection},
    {"Content-Version", &THeaderInfo::ContentVersion},
    {"Content-Encoding", &THeaderInfo::ContentEncoding},
    {"Content-Language", &THeaderInfo::ContentLanguage},
    {"Content-Type", &THeaderInfo::ContentType},
};

// Takes a header's value out of the list: the line and its continuations go.
std::string TakeHeader(TIdHeaderList& list, const char* name) {
    // The value is fetched before SetHeader removes the line; the other way round it would be
    // lost.
    std::string value = list.GetHeader(name);
    list.SetHeader(name, std::string());
    return value;
}

}  // namespace

void THeaderInfo::ResetToDefaults() {
    Accept = kDefaultAccept;
    UserAgent = kDefaultUserAgent;
    // A string field missing from this list keeps its value through a reset.
    for (std::string* field :
         {&AcceptCharSet, &Location, &Server, &Connection, &ContentVersion, &WWWAuthenticate,
          &ContentEncoding, &ContentLanguage, &ContentType, &Date, &LastModified, &Expires,
          &ProxyServer, &ProxyUsername, &ProxyPassword, &ProxyAuthenticate}) {
        field->clear();
    }
    ContentLength = 0;
    ContentRangeStart = 0;
    ContentRangeEnd = 0;
    ProxyPort = 0;
    ExtraHeaders.Clear();
}

// Because the list is emptied first, SendRequest adds its request line, Depth, Host and
// authorization lines after this call.
void THeaderInfo::WriteHeaders(TIdHeaderList& list) const {
    list.Clear();
    for (const TTextHeader& h : kRequestTextHeaders) {
        const std::string& value = this->*h.Field;
        if (!value.empty()) list.Add(std::string(h.Name) + ": " + value);
    }
    if (ContentLength != 0) list.Add("Content-Length: " + std::to_string(ContentLength));
    // Start 500 with end 0 gives "bytes=500-", open at the end; 0 and 99 give "bytes=0-99"; two
    // zeros mean no range and write no line.
    if (ContentRangeStart != 0 || ContentRangeEnd != 0) {
        std::string range = "Range: bytes=" + std::to_string(ContentRangeStart) + "-";
        if (ContentRangeEnd != 0) range += std::to_string(ContentRangeEnd);
        list.Add(range);
    }
    // Carries lines that have no field of their own, such as the Proxy-Connection that
    // PrepareConnection sets.
    list.AddStrings(ExtraHeaders);
}

// Uses up the caller's list. If the range raises EZError, the fields before it are already
// replaced, while Date and the others after it are not, and ExtraHeaders stays empty.
void THeaderInfo::ReadHeaders(TIdHeaderList& list) {
    ExtraHeaders.Clear();
    for (const TTextHeader& h : kHeadersBeforeLength) this->*h.Field = TakeHeader(list, h.Name);

    int32_t length = 0;
    // Zero stands for a missing, an unreadable and a real zero length alike; ReadContentLengths
    // tells these apart.
    ContentLength =
        httpcli::ReadContentLength(TakeHeader(list, "Content-Length"), length) ? length : 0;

    // "bytes 0-99/1000": the unit and its space go, then start "-" end, and
    // an optional "/" with the full size.
    const std::string range = TakeHeader(list, "Content-Range");
    if (!range.empty()) {
        const size_t space = range.find(' ');
        const std::string byteRange = space == std::string::npos ? "" : range.substr(space + 1);
        // For "bytes 0-99/1000" byteRange is "0-99/1000": the start is "0", the end first
        // "99/1000", then "99" once the slash cuts it.
        const size_t dash = byteRange.find('-');
        const std::string startText = byteRange.substr(0, dash);
        std::string endText = dash == std::string::npos ? "" : byteRange.substr(dash + 1);
        endText = endText.substr(0, endText.find('/'));
        const uint32_t start = ReadRangeNumber(startText);
        const uint32_t end = ReadRangeNumber(endText);
        // Stored only after both numbers have parsed, so a bad end never leaves a new start beside
        // an old end.
        ContentRangeStart = start;
        ContentRangeEnd = end;
    }

    for (const TTextHeader& h : kHeadersAfterRange) this->*h.Field = TakeHeader(list, h.Name);
    // Must come last: only now are the lines with a field of their own gone from the list.
    ExtraHeaders.AddStrings(list);
}
