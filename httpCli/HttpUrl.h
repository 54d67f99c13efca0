// Splitting a request URL into the parts the HTTP client uses.
#pragma once

#include <cstdint>
#include <string>

struct TUrlParts {
    std::string Scheme;
    std::string Host;  // as written, an IPv6 address in its brackets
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
// path and document and host and scheme stay empty. An IPv6 host is written
// in brackets ("http://[::1]:8080/"), and Host keeps them ("[::1]").
TUrlParts SplitUrl(const std::string& url);

// RFC 3986 section 5.2.4: the path with its "." and ".." segments resolved
// ("/a/b/../c/./d" gives "/a/c/d"; a ".." above the root is dropped).
std::string RemoveDotSegments(const std::string& path);
// The URL or path with the dot segments of its path removed; the scheme, the
// authority, the query and the fragment stay as they are.
std::string RemoveUrlDotSegments(const std::string& url);
// The value of the "Host: " line for a request to host at port (-1 when the
// URL names none) under scheme: the host, with ":port" when the port is not
// the scheme's default (443 for https, 80 otherwise). RFC 7230 section 5.4
// wants the port whenever it is not the default one (a service that builds
// its links from this line would send the client to the default port
// otherwise).
std::string HostHeaderValue(const std::string& scheme, const std::string& host, int32_t port);
