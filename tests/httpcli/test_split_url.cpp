// SplitUrl: the parts of a request URL.
#include <gtest/gtest.h>

#include "httpCli/HttpUrl.h"

namespace {

struct TUrlCase {
    const char* Url;
    const char* Scheme;
    const char* Host;
    int32_t Port;
    const char* Target;
    const char* Fragment;
};

TEST(SplitUrl, Table) {
    const TUrlCase cases[] = {
        {"http://mail.example/svcs/hotmail/httpmail.asp", "http", "mail.example", -1,
         "/svcs/hotmail/httpmail.asp", ""},
        {"http://h:8080/a/b", "http", "h", 8080, "/a/b", ""},
        {"http://h", "http", "h", -1, "/", ""},
        {"http://h/", "http", "h", -1, "/", ""},
        {"HTTPS://h:443/x", "HTTPS", "h", 443, "/x", ""},
        {"http://h:abc/x", "http", "h", -1, "/x", ""},
        {"http://h:70000/x", "http", "h", -1, "/x", ""},
        {"http://h/doc#frag", "http", "h", -1, "/doc", "frag"},
        {"http://h/a#b/doc#frag", "http", "h", -1, "/a#b/doc", "frag"},
        {"/folder/msg", "", "", -1, "/folder/msg", ""},
        {"msg", "", "", -1, "/msg", ""},
        {"", "", "", -1, "/", ""},
        {"http://h/q?x=1", "http", "h", -1, "/q?x=1", ""},
        // IPv6 hosts keep their brackets; the port follows the "]".
        {"http://[::1]:8080/path", "http", "[::1]", 8080, "/path", ""},
        {"https://[::1]/mail/", "https", "[::1]", -1, "/mail/", ""},
        {"http://[2001:db8::a:1]", "http", "[2001:db8::a:1]", -1, "/", ""},
        {"http://[::ffff:127.0.0.1]:81/a#f", "http", "[::ffff:127.0.0.1]", 81, "/a", "f"},
        {"http://[::1]:/x", "http", "[::1]", -1, "/x", ""},
        // Malformed brackets leave the whole host part as the host, which no
        // lookup can find (the socket refuses it as "Host not found").
        {"http://[::1/x", "http", "[::1", -1, "/x", ""},
        {"http://[::1]8080/x", "http", "[::1]8080", -1, "/x", ""},
        {"http://[::1]x:80/x", "http", "[::1]x:80", -1, "/x", ""},
    };
    for (const TUrlCase& c : cases) {
        const TUrlParts p = SplitUrl(c.Url);
        EXPECT_EQ(p.Scheme, c.Scheme) << c.Url;
        EXPECT_EQ(p.Host, c.Host) << c.Url;
        EXPECT_EQ(p.Port, c.Port) << c.Url;
        EXPECT_EQ(p.Target(), c.Target) << c.Url;
        EXPECT_EQ(p.Fragment, c.Fragment) << c.Url;
    }
}

// The "Host: " line names a port other than the scheme's default.
TEST(HostHeaderValue, AddsAPortOtherThanTheSchemesDefault) {
    struct TCase {
        const char* Scheme;
        const char* Host;
        int32_t Port;
        const char* Want;
    };
    const TCase cases[] = {
        {"https", "mail.example.test", -1, "mail.example.test"},
        {"https", "mail.example.test", 443, "mail.example.test"},
        {"HTTPS", "mail.example.test", 8443, "mail.example.test:8443"},
        {"https", "localhost", 80, "localhost:80"},
        {"http", "mail.example.test", 8080, "mail.example.test:8080"},
        {"http", "mail.example.test", 80, "mail.example.test"},
        {"http", "mail.example.test", 443, "mail.example.test:443"},
        {"http", "mail.example.test", -1, "mail.example.test"},
        {"", "mail.example.test", 443, "mail.example.test:443"},
        {"http", "[::1]", 8080, "[::1]:8080"},
        {"http", "[::1]", 80, "[::1]"},
        {"https", "[2001:db8::1]", -1, "[2001:db8::1]"},
        {"https", "[2001:db8::1]", 8443, "[2001:db8::1]:8443"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(HostHeaderValue(c.Scheme, c.Host, c.Port), c.Want)
            << c.Scheme << " " << c.Host << " " << c.Port;
    }
}

}  // namespace

namespace {

// RFC 3986 section 5.2.4 and the results of its section 5.4 that involve
// dot segments, with the base path "/b/c/d;p" already merged in.
TEST(RemoveDotSegments, Table) {
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"/a/b/c/./../../g", "/a/g"},
        {"mid/content=5/../6", "mid/6"},
        {"/b/c/./g", "/b/c/g"},
        {"/b/c/.", "/b/c/"},
        {"/b/c/./", "/b/c/"},
        {"/b/c/..", "/b/"},
        {"/b/c/../", "/b/"},
        {"/b/c/../g", "/b/g"},
        {"/b/c/../..", "/"},
        {"/b/c/../../g", "/g"},
        {"/b/c/../../../g", "/g"},
        {"/b/c/../../../../g", "/g"},
        {"/./g", "/g"},
        {"/../g", "/g"},
        {"/b/c/g.", "/b/c/g."},
        {"/b/c/.g", "/b/c/.g"},
        {"/b/c/g..", "/b/c/g.."},
        {"/b/c/..g", "/b/c/..g"},
        {"/b/g", "/b/g"},
        {"../x", "x"},
        {"./x", "x"},
        {".", ""},
        {"..", ""},
        {"", ""},
        {"/", "/"},
        {"/f/inbox/../../../../etc/passwd", "/etc/passwd"},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoveDotSegments(c.In), c.Out) << c.In;
}

TEST(RemoveDotSegments, OnlyThePathOfAUrl) {
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"http://h/f/inbox/../trash/m1", "http://h/f/trash/m1"},
        {"http://h:8080/a/./b?x=../y#../z", "http://h:8080/a/b?x=../y#../z"},
        {"http://h", "http://h"},
        {"http://h/..", "http://h/"},
        {"/f/../g/m", "/g/m"},
        {"m1", "m1"},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoveUrlDotSegments(c.In), c.Out) << c.In;
}

}  // namespace
