// LoadSettings and SaveSettings on every system: the own key's values, their
// defaults and wrong types, the pickup of the system proxy, port numbers.
#include <functional>

#include "settings_fixture.h"

namespace {

using plat::RegType;
using plat::RegValue;
using Edit = std::function<void(THttpServerSetting&)>;

struct LoadCase {
    const char* name;
    std::vector<std::string> lines;
    Edit expected;       // applied to DefaultSettings()
    size_t failureLogs;  // level-3 lines expected
};

const std::vector<std::string> kAllStored = {
    "\"HttpServer\"=\"http://127.0.0.1:8080/mail\"",
    "\"UseProxy\"=dword:00000001",
    "\"ProxyServer\"=\"proxy.local\"",
    "\"ProxyPort\"=dword:00000c38",
    "\"POP3Port\"=dword:00000ffe",
    "\"CheckUnreadOnly\"=dword:00000002",
    "\"AutoStart\"=dword:00000000",
    "\"WindowLeft\"=dword:ffffff9c",
    "\"WindowTop\"=dword:00000014",
    "\"WindowWidth\"=dword:00000320",
    "\"WindowHeight\"=dword:00000258",
    "\"TrustedCAFile\"=\"/home/u/my CA.pem\"",
};

void AllStored(THttpServerSetting& s) {
    s = {"http://127.0.0.1:8080/mail",
         true,
         "proxy.local",
         3128,
         4094,
         true,
         false,
         -100,
         20,
         800,
         600,
         false,
         "/home/u/my CA.pem",
         "",
         ""};
}

std::vector<std::string> Replace(std::vector<std::string> lines, size_t i, std::string line) {
    if (line.empty()) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
        lines[i] = std::move(line);
    }
    return lines;
}

const LoadCase kLoadCases[] = {
    {"all_stored", kAllStored, AllStored, 0},
    {"empty_http_server", {"\"HttpServer\"=\"\""}, [](THttpServerSetting&) {}, 0},
    {"trusted_ca_file_alone",
     {"\"TrustedCAFile\"=\"C:\\\\certs\\\\ca.pem\""},
     [](THttpServerSetting& s) { s.TrustedCAFile = "C:\\certs\\ca.pem"; },
     0},
    {"trusted_ca_file_wrong_type",
     {"\"TrustedCAFile\"=dword:00000001"},
     [](THttpServerSetting&) {},
     1},
    {"pop3_port_zero", {"\"POP3Port\"=dword:00000000"}, [](THttpServerSetting&) {}, 0},
    // 0 is the SMTP port's "off", not "the default" as for POP3Port
    {"smtp_port_zero_is_off",
     {"\"SMTPPort\"=dword:00000000"},
     [](THttpServerSetting& s) { s.SMTPPort = 0; },
     0},
    {"window_left_absent_top_present",
     {"\"WindowTop\"=dword:00000005", "\"WindowWidth\"=dword:00000006",
      "\"WindowHeight\"=dword:00000007"},
     [](THttpServerSetting&) {},
     0},
    {"window_top_missing", Replace(kAllStored, 8, ""),
     [](THttpServerSetting& s) {
         AllStored(s);
         s.WindowTop = 100;
     },
     1},
    // a value of the wrong type takes its default and the reads go on
    {"wrong_type_use_proxy", Replace(kAllStored, 1, "\"UseProxy\"=\"yes\""),
     [](THttpServerSetting& s) {
         AllStored(s);
         s.UseProxy = false;
     },
     1},
    {"wrong_type_http_server", Replace(kAllStored, 0, "\"HttpServer\"=dword:00000001"),
     [](THttpServerSetting& s) {
         AllStored(s);
         s.HttpServer = kDefaultHttpServer;
     },
     1},
    {"wrong_type_pop3_port", Replace(kAllStored, 4, "\"POP3Port\"=\"4094\""),
     [](THttpServerSetting& s) {
         AllStored(s);
         s.POP3Port = 110;
     },
     1},
    {"wrong_type_window_left", Replace(kAllStored, 7, "\"WindowLeft\"=hex:01,00,00,00"),
     [](THttpServerSetting& s) {
         AllStored(s);
         s.WindowLeft = 100;
     },
     1},
    {"names_ignore_case",
     {"\"pop3port\"=dword:00000019", "\"httpserver\"=\"http://x/\""},
     [](THttpServerSetting& s) {
         s.POP3Port = 25;
         s.HttpServer = "http://x/";
     },
     0},
};

class LoadTable : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, ReadsTheOwnKey) {
    const LoadCase& c = GetParam();
    StoreOwnValues(c.lines);
    THttpServerSetting expected = DefaultSettings();
    c.expected(expected);
    EXPECT_EQ(Loaded(), expected);
    EXPECT_EQ(LogLinesAtLevel3(), c.failureLogs);
    EXPECT_EQ(TakeSettingsFailure(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadTable, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, WrongTypeIsLoggedByName) {
    StoreOwnValues({"\"ProxyPort\"=\"8080\""});
    EXPECT_EQ(Loaded().ProxyPort, 0);
    EXPECT_TRUE(LogHas("'ProxyPort' is not a number"));
}

// ---------------------------------------------------------------------------
// The desktop's proxy

struct PickupCase {
    const char* name;
    std::vector<RegValue> internet;  // the Internet Settings values
    bool ownUseProxy;                // stored "UseProxy"
    const char* server;
    int32_t port;
    bool useProxy;
};

RegValue Text(const char* name, const char* text) {
    return {name, RegType::String, text, 0};
}
RegValue Number(const char* name, uint32_t n) {
    return {name, RegType::DWord, "", n};
}

const PickupCase kPickupCases[] = {
    {"host_port",
     {Number("ProxyEnable", 1), Text("ProxyServer", "proxy.example:80")},
     false,
     "proxy.example",
     80,
     true},
    {"with_scheme",
     {Number("ProxyEnable", 1), Text("ProxyServer", "http://proxy.example:8080")},
     false,
     "proxy.example",
     8080,
     true},
    {"per_protocol_list",
     {Number("ProxyEnable", 1), Text("ProxyServer", "http=a:1;ftp=b:2")},
     false,
     "1;ftp=b",
     2,
     true},
    {"no_colon_keeps_own",
     {Number("ProxyEnable", 1), Text("ProxyServer", "proxyhost")},
     true,
     "",
     0,
     true},
    {"enable_zero",
     {Number("ProxyEnable", 0), Text("ProxyServer", "proxy.example:80")},
     true,
     "proxy.example",
     80,
     false},
    {"enable_as_text",
     {Text("ProxyEnable", "1"), Text("ProxyServer", "proxy.example:80")},
     true,
     "proxy.example",
     80,
     false},
    {"enable_missing", {Text("ProxyServer", "proxy.example:80")}, true, "", 0, true},
    {"server_missing", {Number("ProxyEnable", 1)}, false, "", 0, false},
    {"server_not_text", {Number("ProxyEnable", 1), Number("ProxyServer", 80)}, false, "", 0, false},
    {"port_empty",
     {Number("ProxyEnable", 1), Text("ProxyServer", "proxy.example:")},
     false,
     "",
     0,
     false},
    {"port_not_number",
     {Number("ProxyEnable", 1), Text("ProxyServer", "proxy.example:http")},
     false,
     "",
     0,
     false},
    {"port_too_big",
     {Number("ProxyEnable", 1), Text("ProxyServer", "proxy.example:65536")},
     false,
     "",
     0,
     false},
};

class PickupTable : public SettingsTest, public ::testing::WithParamInterface<PickupCase> {};

TEST_P(PickupTable, AdoptsTheSystemProxy) {
    const PickupCase& c = GetParam();
    SetRegistryKeyOverride(kInternetSettingsKey, c.internet);
    StoreOwnValues({std::string("\"UseProxy\"=dword:0000000") + (c.ownUseProxy ? "1" : "0"),
                    "\"ProxyServer\"=\"\""});
    THttpServerSetting s = Loaded();
    EXPECT_EQ(s.ProxyServer, c.server);
    EXPECT_EQ(s.ProxyPort, c.port);
    EXPECT_EQ(s.UseProxy, c.useProxy);
    EXPECT_EQ(s.POP3Port, 110);
}

INSTANTIATE_TEST_SUITE_P(Cases, PickupTable, ::testing::ValuesIn(kPickupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Port numbers as text (the system proxy's port, the headless --port)

struct PortCase {
    const char* Text;
    bool Ok;
    int32_t Port;
};

constexpr PortCase kPortCases[] = {
    {"0", true, 0},      {"110", true, 110},  {"65535", true, 65535}, {"00080", true, 80},
    {"65536", false, 0}, {"99999", false, 0}, {"", false, 0},         {"000080", false, 0},
    {"-1", false, 0},    {"+80", false, 0},   {" 80", false, 0},      {"80 ", false, 0},
    {"8o", false, 0},    {"0x50", false, 0},
};

TEST(ParsePort, AcceptsOnlyOneToFiveDigitsUpTo65535) {
    for (const PortCase& c : kPortCases) {
        int32_t port = -7;
        EXPECT_EQ(ParsePort(c.Text, port), c.Ok) << '"' << c.Text << '"';
        EXPECT_EQ(port, c.Ok ? c.Port : -7) << '"' << c.Text << '"';
    }
}

TEST_F(SettingsTest, FailedAutostartRemovalIsNotRaised) {
    THttpServerSetting s = DefaultSettings();
    s.AutoStart = true;
    StoreSettings(s);
    SaveSettings();
    s.AutoStart = false;
    StoreSettings(s);
    plat::SetRegistryWriteFault([](const std::string& name) { return name == kAutoRunValue; });
    EXPECT_NO_THROW(SaveSettings());
    EXPECT_EQ(TakeSettingsFailure(), "");
}

}  // namespace
