// THeaderInfo: the header fields the HTTP client understands, one field per
// header, with fixed defaults. WriteHeaders composes request lines from the
// fields; ReadHeaders fills them from the lines of a response head.
#pragma once

#include <cstdint>
#include <string>

#include "httpCli/IdHeaderList.h"

class THeaderInfo {
  public:
    THeaderInfo() { ResetToDefaults(); }

    // Sets Accept and UserAgent to their defaults and empties the rest, except
    // AcceptEncoding, AcceptLanguage, From, Referer, Username and Password.
    void ResetToDefaults();
    // Empties list, then appends the request header lines of the set fields.
    void WriteHeaders(TIdHeaderList& list) const;
    // Takes the known headers of a response out of list into the fields; what
    // is left goes to ExtraHeaders. A malformed "Content-Range" raises EZError
    // with the conversion error text.
    void ReadHeaders(TIdHeaderList& list);

    static constexpr const char* kDefaultAccept = "text/html, */*";
    static constexpr const char* kDefaultUserAgent =
        "Outlook Express/5.0 (MSIE 5.0; Windows 98; DigExt)";

    std::string Accept;
    std::string AcceptCharSet;
    std::string AcceptEncoding;
    std::string AcceptLanguage;
    std::string Connection;
    std::string ContentEncoding;
    std::string ContentLanguage;
    int32_t ContentLength = 0;
    uint32_t ContentRangeEnd = 0;
    uint32_t ContentRangeStart = 0;
    std::string ContentType;
    std::string ContentVersion;
    std::string Date;
    std::string Expires;
    TIdHeaderList ExtraHeaders;
    std::string From;
    std::string LastModified;
    std::string Location;
    std::string Password;  // carried only
    std::string ProxyAuthenticate;
    std::string ProxyPassword;  // carried only, never sent
    int32_t ProxyPort = 0;
    std::string ProxyServer;    // empty: no proxy
    std::string ProxyUsername;  // carried only, never sent
    std::string Referer;
    std::string Server;
    std::string UserAgent;
    std::string Username;  // carried only
    std::string WWWAuthenticate;
};

namespace httpcli {

// A "Content-Length" value as a length: true with the value when it is a
// decimal number that fits a signed 32-bit field (blanks around it allowed);
// false for anything else, which ReadHeaders reads as 0.
bool ReadContentLength(const std::string& value, int32_t& length);

// How the "Content-Length" lines of a response head frame its body (RFC 9112
// section 6.3): there are none; they give one length (repeated lines, or a
// list such as "100, 100", with equal values, RFC 7230 section 3.3.2); or
// the answer is unusable (a value that is not a decimal number fitting a
// signed 32-bit field, or values that differ), with the reason in why.
enum class TLengthHeaders : uint8_t { Absent, Length, Unusable };
TLengthHeaders ReadContentLengths(const TIdHeaderList& lines, int32_t& length, std::string& why);

}  // namespace httpcli
