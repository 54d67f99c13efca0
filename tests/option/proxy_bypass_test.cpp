// The no_proxy list as curl and wget read it, held against the host of the
// gateway URL.
#include <gtest/gtest.h>

#include "Option/ProxyBypass.h"

namespace {

struct BypassCase {
    const char* list;
    const char* host;
    bool covered;
};

const BypassCase kBypassCases[] = {
    // every host
    {"*", "mail.example.com", true},
    {" * ", "127.0.0.1", true},
    {"intranet,*", "mail.example.com", true},
    // a bare domain and one with a leading "." both cover the domain and
    // the names under it
    {"example.com", "example.com", true},
    {"example.com", "mail.example.com", true},
    {"example.com", "a.b.example.com", true},
    {".example.com", "mail.example.com", true},
    {".example.com", "example.com", true},
    {"example.com", "badexample.com", false},
    {".example.com", "badexample.com", false},
    {"mail.example.com", "example.com", false},
    {"example.com", "example.com.evil.test", false},
    // entries: commas, blanks around them, empty ones
    {"localhost,127.0.0.1,::1", "127.0.0.1", true},
    {"localhost, 127.0.0.1 ,\t.lan", "box.lan", true},
    {",,localhost,,", "localhost", true},
    {"localhost,127.0.0.1", "192.168.1.10", false},
    {"", "localhost", false},
    {" , ", "localhost", false},
    // an address matches as a whole, never as a suffix
    {"0.0.1", "127.0.0.1", false},
    {"0.1", "127.0.0.1", false},
    {"127.0.0.1", "127.0.0.1", true},
    // case, a trailing dot, IPv6 brackets
    {"Example.COM", "MAIL.example.com", true},
    {"example.com.", "mail.example.com", true},
    {"example.com", "mail.example.com.", true},
    {"::1", "[::1]", true},
    {"[::1]", "::1", true},
    // an empty host is covered by nothing, not even "*"
    {"*", "", false},
};

TEST(ProxyBypass, TableOfLists) {
    for (const BypassCase& c : kBypassCases) {
        EXPECT_EQ(ProxyBypassCovers(c.list, c.host), c.covered)
            << "list [" << c.list << "] host [" << c.host << "]";
    }
}

TEST(ProxyBypass, HostOfTheGatewayUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://services.msn.com/svcs/hotmail/httpmail.asp", "services.msn.com"},
        {"http://127.0.0.1:8080/svcs/hotmail/httpmail.asp", "127.0.0.1"},
        {"http://user:pw@mail.example.com:81/x", "mail.example.com"},
        {"http://[::1]:8080/x", "::1"},
        {"http://mail.lan", "mail.lan"},
        {"http://mail.lan?x=1", "mail.lan"},
        {"mail.lan/x", ""},
        {"", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(UrlHost(url), host) << url;
}

}  // namespace
