// SplitUrl: scheme, host, port, path, document and fragment of a URL.
#include "httpCli/HttpUrl.h"

#include <algorithm>
#include <string>

#include "httpCli/HttpText.h"

namespace {

// "host", "host:port", "[v6]" or "[v6]:port" (RFC 3986 section 3.2.2). The
// brackets stay with the host, as written: the "Host: " line and the log
// name it so, and the socket takes the address out of them. A bracket that
// does not close, or is followed by anything but ":port", leaves the whole
// host part as the host, which names no host the lookup could find.
void SplitHostPart(const std::string& hostPart, TUrlParts& parts) {
    if (!hostPart.empty() && hostPart.front() == '[') {
        const size_t close = hostPart.find(']');
        const bool wellFormed = close != std::string::npos &&
                                (close + 1 == hostPart.size() || hostPart[close + 1] == ':');
        parts.Host = wellFormed ? hostPart.substr(0, close + 1) : hostPart;
        if (wellFormed && close + 1 < hostPart.size()) parts.PortText = hostPart.substr(close + 2);
        return;
    }
    const size_t colon = hostPart.find(':');
    parts.Host = hostPart.substr(0, colon);
    if (colon != std::string::npos) parts.PortText = hostPart.substr(colon + 1);
}

}  // namespace

TUrlParts SplitUrl(const std::string& url) {
    TUrlParts parts;
    std::string rest = url;
    const size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        parts.Scheme = rest.substr(0, schemeEnd);
        rest.erase(0, schemeEnd + 3);
        const size_t slash = rest.find('/');
        const std::string hostPart = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        SplitHostPart(hostPart, parts);
    }
    const size_t lastSlash = rest.rfind('/');
    if (lastSlash != std::string::npos) {
        parts.Path = rest.substr(0, lastSlash + 1);
        parts.Document = rest.substr(lastSlash + 1);
    } else {
        parts.Document = rest;
    }
    if (parts.Path.empty() || parts.Path[0] != '/') parts.Path = "/" + parts.Path;
    const size_t hash = parts.Document.find('#');
    if (hash != std::string::npos) {
        parts.Fragment = parts.Document.substr(hash + 1);
        parts.Document.erase(hash);
    }
    uint64_t port = 0;
    if (httpcli::ParseDecimal(parts.PortText, 65535, port)) parts.Port = static_cast<int32_t>(port);
    return parts;
}

namespace {

bool StartsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Drops the last segment of output and the "/" before it, if any.
void DropLastSegment(std::string& output) {
    const size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
}

}  // namespace

std::string RemoveDotSegments(const std::string& path) {
    // The input buffer is input from `at` on; the steps are lettered as in
    // the RFC: A (the first two), B, C, D, then E.
    std::string input = path;
    std::string output;
    size_t at = 0;
    while (at < input.size()) {
        const size_t left = input.size() - at;
        if (StartsWith(input, at, "../")) {
            at += 3;
        } else if (StartsWith(input, at, "./")) {
            at += 2;
        } else if (StartsWith(input, at, "/./")) {
            at += 2;  // "/./x" becomes "/x"
        } else if (left == 2 && StartsWith(input, at, "/.")) {
            input.replace(at, 2, "/");
        } else if (StartsWith(input, at, "/../")) {
            at += 3;  // "/../x" becomes "/x"
            DropLastSegment(output);
        } else if (left == 3 && StartsWith(input, at, "/..")) {
            input.replace(at, 3, "/");
            DropLastSegment(output);
        } else if ((left == 1 && input[at] == '.') || (left == 2 && StartsWith(input, at, ".."))) {
            at = input.size();
        } else {
            // The first segment, its leading "/" included, up to the next "/".
            const size_t next = input.find('/', at + 1);
            const size_t end = next == std::string::npos ? input.size() : next;
            output.append(input, at, end - at);
            at = end;
        }
    }
    return output;
}

std::string RemoveUrlDotSegments(const std::string& url) {
    size_t pathStart = 0;
    const size_t schemeEnd = url.find("://");
    if (schemeEnd != std::string::npos) {
        pathStart = url.find('/', schemeEnd + 3);
        if (pathStart == std::string::npos) return url;
    }
    const size_t pathEnd = std::min(url.find('?', pathStart), url.find('#', pathStart));
    const size_t end = pathEnd == std::string::npos ? url.size() : pathEnd;
    return url.substr(0, pathStart) + RemoveDotSegments(url.substr(pathStart, end - pathStart)) +
           url.substr(end);
}

std::string HostHeaderValue(const std::string& scheme, const std::string& host, int32_t port) {
    constexpr int32_t kDefaultHttpPort = 80;
    constexpr int32_t kDefaultHttpsPort = 443;
    const int32_t defaultPort =
        httpcli::EqualsIgnoreCase(scheme, "HTTPS") ? kDefaultHttpsPort : kDefaultHttpPort;
    if (port < 0 || port == defaultPort) return host;
    return host + ":" + std::to_string(port);
}
