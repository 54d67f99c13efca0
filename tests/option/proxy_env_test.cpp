// The proxy environment as the Linux "Internet Settings" key shows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Option/RegistryKeys.h"
#include "platform/registry.h"

namespace {

// Puts each table row into the process environment and checks that two views of the proxy agree:
// the string from plat::EnvironmentProxyServer and the values read through the Internet Settings
// registry key. One expected text, shown, serves both views. The variables belong to the whole
// process, so they are cleared before and after each case.
struct ProxyEnvCase {
    const char* name;
    const char* lower;  // http_proxy, nullptr for unset
    const char* upper;  // HTTP_PROXY
    const char* shown;  // Internet Settings "ProxyServer", nullptr for none
};

const ProxyEnvCase kProxyEnvCases[] = {
    {"unset", nullptr, nullptr, nullptr},
    {"empty", "", nullptr, nullptr},
    {"host_port", "proxy.example:3128", nullptr, "proxy.example:3128"},
    {"scheme", "http://proxy.example:3128", nullptr, "http://proxy.example:3128"},
    {"trailing_slash", "http://proxy.example:3128/", nullptr, "http://proxy.example:3128"},
    {"user_info", "http://user:pw@proxy.example:3128/", nullptr, "http://proxy.example:3128"},
    {"user_at_in_password", "http://u:p@ss@proxy.example:8/", nullptr, "http://proxy.example:8"},
    {"no_port", "http://proxy.example", nullptr, "http://proxy.example:80"},
    {"no_port_no_scheme", "proxy.example", nullptr, "proxy.example:80"},
    {"user_no_port", "http://user:pw@proxy.example/", nullptr, "http://proxy.example:80"},
    {"ipv6", "http://[::1]:3128", nullptr, "http://[::1]:3128"},
    {"ipv6_no_port", "http://[::1]/", nullptr, "http://[::1]:80"},
    {"upper_only", nullptr, "http://up.example:81", "http://up.example:81"},
    {"lower_wins", "low.example:82", "up.example:81", "low.example:82"},
    {"empty_lower_uses_upper", "", "up.example:81", "up.example:81"},
    {"only_user_info", "http://user:pw@/", nullptr, nullptr},
};

class ProxyEnv : public ::testing::TestWithParam<ProxyEnvCase> {
  protected:
    // Runs even when an ASSERT leaves the test early, so no proxy leaks into later tests.
    void TearDown() override {
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
    }
};

TEST_P(ProxyEnv, ShowsTheProxyWithoutCredentials) {
    const ProxyEnvCase& c = GetParam();
    // A proxy inherited from the calling shell would otherwise break rows such as "unset".
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    if (c.lower) setenv("http_proxy", c.lower, 1);
    if (c.upper) setenv("HTTP_PROXY", c.upper, 1);
    std::optional<std::string> shown = plat::EnvironmentProxyServer();
    // Must stop on a mismatch: the comparison below would read a null c.shown.
    ASSERT_EQ(shown.has_value(), c.shown != nullptr);
    if (shown) {
        EXPECT_EQ(*shown, c.shown);
        EXPECT_EQ(shown->find("pw"), std::string::npos);
    }

    std::unique_ptr<plat::RegistryKey> key =
        OpenRegistryKey("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", false);
    // The key opens even without a proxy; only its value reads fail then.
    ASSERT_NE(key, nullptr);
    uint32_t enable = 0;
    std::string server;
    EXPECT_EQ(key->ReadDWord("ProxyEnable", enable), c.shown != nullptr);
    EXPECT_EQ(key->ReadString("ProxyServer", server), c.shown != nullptr);
    if (c.shown) {
        EXPECT_EQ(enable, 1u);
        EXPECT_EQ(server, c.shown);
        EXPECT_FALSE(key->WriteString("ProxyServer", "x"));  // read-only
    }
}

// Row names become test name suffixes, so keep them unique, using only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProxyEnv, ::testing::ValuesIn(kProxyEnvCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
