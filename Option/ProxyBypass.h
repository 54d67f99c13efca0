// Which hosts go without the desktop's proxy: the bypass list as curl and
// wget read no_proxy, and the host part of the gateway URL it is held
// against.
#pragma once

#include <string>

// True when the comma-separated list covers host. Each entry, blanks around
// it removed, is "*" (every host), or a name or address that matches the
// host itself and, as a domain, every name under it (an IPv4 or IPv6
// address only matches itself); a leading "." changes
// nothing ("example.com" and ".example.com" both cover "mail.example.com").
// Case is ignored, as are a trailing "." and the brackets of an IPv6
// address, on either side. An empty host is covered by nothing.
bool ProxyBypassCovers(const std::string& list, const std::string& host);

// The host of a URL ("scheme://user@host:port/path"): without user
// information, port or brackets; "" when the URL names none.
std::string UrlHost(const std::string& url);
