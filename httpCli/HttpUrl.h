// Splitting a request URL into the parts the HTTP client uses.
#pragma once

#include <cstdint>
#include <string>

struct TUrlParts {
    std::string Scheme;
    std::string Host;
    std::string PortText;
    std::string Path;      // always begins with "/"
    std::string Document;  // the last segment, without its fragment
    std::string Fragment;  // never sent
    // The port text as a number; -1 when the URL names no port (empty, not a
    // decimal number, or above 65535).
    int32_t Port = -1;

    // The origin-form request target.
    std::string Target() const { return Path + Document; }
};

// "scheme://host:port/path/document#fragment"; without "://" the whole URL is
// path and document and host and scheme stay empty.
TUrlParts SplitUrl(const std::string& url);

// The value of the "Host: " line for a request to host at port (-1 when the
// URL names none) under scheme: for https the host, with ":port" added when
// the port is not 443; for http the host alone.
std::string HostHeaderValue(const std::string& scheme, const std::string& host, int32_t port);
