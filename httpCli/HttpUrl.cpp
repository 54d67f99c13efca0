// SplitUrl: scheme, host, port, path, document and fragment of a URL.
#include "httpCli/HttpUrl.h"

#include "httpCli/HttpText.h"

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
        const size_t colon = hostPart.find(':');
        parts.Host = hostPart.substr(0, colon);
        if (colon != std::string::npos) parts.PortText = hostPart.substr(colon + 1);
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

std::string HostHeaderValue(const std::string& scheme, const std::string& host, int32_t port) {
    constexpr int32_t kDefaultHttpPort = 80;
    constexpr int32_t kDefaultHttpsPort = 443;
    const int32_t defaultPort =
        httpcli::EqualsIgnoreCase(scheme, "HTTPS") ? kDefaultHttpsPort : kDefaultHttpPort;
    if (port < 0 || port == defaultPort) return host;
    return host + ":" + std::to_string(port);
}
