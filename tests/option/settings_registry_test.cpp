// The settings in the Windows registry: the own key and its value types,
// the auto-run value, a failed write, and the system proxy of Internet
// Settings. Each test checks the registry through its own calls (and once
// through reg.exe), and the fixture puts the keys back afterwards.
#include <cstdio>

#include "platform/platform.h"
#include "platform/win32/wide.h"
#include "settings_fixture.h"
// after the program's headers: its macros (CreateWindow, ...) would rename
// what they declare
#include <windows.h>

namespace {

struct Raw {
    bool Exists = false;
    DWORD Type = 0;
    std::wstring Text;  // REG_SZ, without its NUL
    DWORD Number = 0;   // REG_DWORD
};

Raw Read(const char* key, const std::string& name) {
    Raw raw;
    BYTE data[4096];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, plat::win32::Widen(key).c_str(),
                     plat::win32::Widen(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &raw.Type, data,
                     &size) != ERROR_SUCCESS)
        return raw;
    raw.Exists = true;
    if (raw.Type == REG_SZ) {
        raw.Text.assign(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
        if (!raw.Text.empty() && raw.Text.back() == L'\0') raw.Text.pop_back();
    } else if (raw.Type == REG_DWORD && size == sizeof(DWORD)) {
        memcpy(&raw.Number, data, sizeof(DWORD));
    }
    return raw;
}

void SetText(const char* key, const wchar_t* name, const std::wstring& text) {
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, plat::win32::Widen(key).c_str(), name, REG_SZ,
                        text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
}

void SetNumber(const char* key, const wchar_t* name, DWORD n) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, plat::win32::Widen(key).c_str(), name, REG_DWORD,
                              &n, sizeof n),
              ERROR_SUCCESS);
}

size_t ValueCount(const char* key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, plat::win32::Widen(key).c_str(), 0, KEY_READ, &handle) !=
        ERROR_SUCCESS)
        return size_t(-1);
    DWORD values = 0;
    RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(handle);
    return values;
}

// What reg.exe, another program, prints for one value.
std::string RegQuery(const char* key, const char* name) {
    const std::string command =
        std::string("reg query \"HKCU\\") + key + "\" /v \"" + name + "\" 2>&1";
    std::FILE* pipe = _popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    _pclose(pipe);
    return out;
}

const THttpServerSetting kSample = {"http://127.0.0.1:8080/svcs/\"quoted\"\\path",
                                    true,
                                    "proxy.lan",
                                    3128,
                                    4094,
                                    true,
                                    false,
                                    -5,
                                    20,
                                    800,
                                    600,
                                    true,
                                    "C:\\Users\\Zoë\\证书.pem",
                                    "OFFICE\\zoë",
                                    "never written",
                                    1025};

TEST_F(SettingsTest, NothingStoredGivesDefaultsAndCreatesTheRealKey) {
    ASSERT_EQ(ValueCount(kSettingsKey), size_t(-1)) << "the fixture left the key behind";
    EXPECT_EQ(Loaded(), DefaultSettings());
    EXPECT_EQ(ValueCount(kSettingsKey), 0u);  // made, empty
    EXPECT_EQ(TakeSettingsFailure(), "");
    EXPECT_EQ(LogLinesAtLevel3(), 0u);
}

TEST_F(SettingsTest, SaveWritesEveryValueWithItsRegistryType) {
    StoreSettings(kSample);
    SaveSettings();
    struct Expected {
        const char* name;
        DWORD type;
        std::wstring text;
        DWORD number;
    };
    const Expected expected[] = {
        {"HttpServer", REG_SZ, L"http://127.0.0.1:8080/svcs/\"quoted\"\\path", 0},
        {"UseProxy", REG_DWORD, L"", 1},
        {"ProxyServer", REG_SZ, L"proxy.lan", 0},
        {"ProxyPort", REG_DWORD, L"", 3128},
        {"ProxyUser", REG_SZ, L"OFFICE\\zo\u00EB", 0},
        {"POP3Port", REG_DWORD, L"", 4094},
        {"CheckUnreadOnly", REG_DWORD, L"", 1},
        {"AutoStart", REG_DWORD, L"", 0},
        {"WindowLeft", REG_DWORD, L"", 0xFFFFFFFB},
        {"WindowTop", REG_DWORD, L"", 20},
        {"WindowWidth", REG_DWORD, L"", 800},
        {"WindowHeight", REG_DWORD, L"", 600},
        {"AllowRemote", REG_DWORD, L"", 1},
        {"TrustedCAFile", REG_SZ, L"C:\\Users\\Zo\u00EB\\\u8BC1\u4E66.pem", 0},
        {"SMTPPort", REG_DWORD, L"", 1025},
        {"Language", REG_SZ, L"", 0},
    };
    EXPECT_EQ(ValueCount(kSettingsKey), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const Raw raw = Read(kSettingsKey, e.name);
        ASSERT_TRUE(raw.Exists);
        EXPECT_EQ(raw.Type, e.type);
        if (e.type == REG_SZ) {
            EXPECT_TRUE(raw.Text == e.text);
        } else {
            EXPECT_EQ(raw.Number, e.number);
        }
    }
    const std::string shown = RegQuery(kSettingsKey, "POP3Port");
    EXPECT_NE(shown.find("REG_DWORD"), std::string::npos) << shown;
    EXPECT_NE(shown.find("0xffe"), std::string::npos) << shown;

    StoreSettings(DefaultSettings());
    THttpServerSetting reloaded = kSample;
    reloaded.ProxyPassword.clear();  // held in memory only, never written
    EXPECT_EQ(Loaded(), reloaded);
}

TEST_F(SettingsTest, AutostartWritesTheQuotedPathAndOffRemovesIt) {
    const std::string program = plat::ExecutablePath();
    ASSERT_FALSE(program.empty());
    SetText(kRunKey, L"Other Program", L"C:\\other.exe");  // another program's entry

    THttpServerSetting s = DefaultSettings();
    s.AutoStart = true;
    StoreSettings(s);
    SaveSettings();
    const Raw raw = Read(kRunKey, kAutoRunValue);
    ASSERT_TRUE(raw.Exists);
    EXPECT_EQ(raw.Type, DWORD(REG_SZ));
    EXPECT_TRUE(raw.Text == L"\"" + plat::win32::Widen(program) + L"\"");
    EXPECT_EQ(Read(kSettingsKey, "AutoStart").Number, 1u);
    // the Run key gives the bare path back
    auto run = OpenRegistryKey(kRunKey, false);
    ASSERT_NE(run, nullptr);
    std::string back;
    ASSERT_TRUE(run->ReadString(kAutoRunValue, back));
    EXPECT_EQ(back, program);

    s.AutoStart = false;
    StoreSettings(s);
    SaveSettings();
    EXPECT_FALSE(Read(kRunKey, kAutoRunValue).Exists);
    EXPECT_FALSE(run->ValueExists(kAutoRunValue));
    SaveSettings();  // off again, with no value: nothing to do, no failure
    EXPECT_EQ(TakeSettingsFailure(), "");
    EXPECT_TRUE(Read(kRunKey, "Other Program").Text == L"C:\\other.exe");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, plat::win32::Widen(kRunKey).c_str(), L"Other Program");
}

TEST_F(SettingsTest, FailedWriteIsReportedOnceWithTheErrorNumber) {
    StoreSettings(kSample);
    SaveSettings();
    THttpServerSetting changed = kSample;
    changed.HttpServer = "http://127.0.0.1/changed";
    changed.POP3Port = 2110;
    changed.WindowHeight = 300;
    StoreSettings(changed);
    plat::SetRegistryWriteFault([](const std::string& name) { return name == "POP3Port"; });
    try {
        SaveSettings();
        ADD_FAILURE() << "SaveSettings did not throw";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'POP3Port'");
    }
    plat::SetRegistryWriteFault({});
    EXPECT_EQ(TakeSettingsFailure(), "Failed to set data for 'POP3Port'");
    EXPECT_EQ(TakeSettingsFailure(), "");
    EXPECT_TRUE(LogHas("Failed to set data for 'POP3Port'"));
    EXPECT_TRUE(
        LogHas("Registry: cannot set 'POP3Port' in "
               "HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting: error 29"));
    // the values before it are written, it and those after it are not
    EXPECT_TRUE(Read(kSettingsKey, "HttpServer").Text == L"http://127.0.0.1/changed");
    EXPECT_EQ(Read(kSettingsKey, "POP3Port").Number, 4094u);
    EXPECT_EQ(Read(kSettingsKey, "WindowHeight").Number, 600u);
}

TEST_F(SettingsTest, FailedAutostartWriteRaisesAndWritesNothing) {
    THttpServerSetting s = DefaultSettings();
    s.AutoStart = true;
    StoreSettings(s);
    plat::SetRegistryWriteFault([](const std::string& name) { return name == kAutoRunValue; });
    EXPECT_THROW(SaveSettings(), EZError);
    plat::SetRegistryWriteFault({});
    EXPECT_EQ(TakeSettingsFailure(), "Failed to set data for 'Larkpen-Vazivod Ovida'");
    EXPECT_FALSE(Read(kRunKey, kAutoRunValue).Exists);
    EXPECT_TRUE(Loaded().AutoStart);  // the own key was written before it
}

// The proxy the user set for the system, in Internet Settings itself.
struct SystemProxyCase {
    const char* name;
    DWORD enable;  // ProxyEnable as a number, or:
    bool enableAsText;
    const wchar_t* server;
    const wchar_t* bypass;   // ProxyOverride, or null
    const char* httpServer;  // stored, or null for the default URL
    const char* takenHost;   // "" when nothing is taken
    int32_t takenPort;
    bool useProxy;
};

const SystemProxyCase kSystemProxyCases[] = {
    {"on", 1, false, L"proxy.example:8080", nullptr, nullptr, "proxy.example", 8080, true},
    {"off", 0, false, L"proxy.example:8080", nullptr, nullptr, "proxy.example", 8080, false},
    {"enable_as_text", 1, true, L"proxy.example:81", nullptr, nullptr, "proxy.example", 81, false},
    {"with_scheme", 1, false, L"http://proxy.example:3128", nullptr, nullptr, "proxy.example", 3128,
     true},
    {"no_port", 1, false, L"proxy.example", nullptr, nullptr, "", 0, false},
    {"bypass_covers_the_service", 1, false, L"proxy.example:8080", L"mail.lan",
     "http://mail.lan/svcs/hotmail/httpmail.asp", "", 0, false},
    {"bypass_elsewhere", 1, false, L"proxy.example:8080", L"other.lan",
     "http://mail.lan/svcs/hotmail/httpmail.asp", "proxy.example", 8080, true},
};

class SystemProxy : public SettingsTest, public ::testing::WithParamInterface<SystemProxyCase> {};

TEST_P(SystemProxy, IsTakenFromInternetSettings) {
    const SystemProxyCase& c = GetParam();
    if (c.enableAsText) {
        SetText(kInternetSettingsKey, L"ProxyEnable", std::to_wstring(c.enable));
    } else {
        SetNumber(kInternetSettingsKey, L"ProxyEnable", c.enable);
    }
    SetText(kInternetSettingsKey, L"ProxyServer", c.server);
    if (c.bypass) SetText(kInternetSettingsKey, L"ProxyOverride", c.bypass);
    if (c.httpServer) StoreOwnValues({std::string("\"HttpServer\"=\"") + c.httpServer + "\""});
    const THttpServerSetting s = Loaded();
    EXPECT_EQ(s.ProxyServer, c.takenHost);
    EXPECT_EQ(s.ProxyPort, c.takenPort);
    EXPECT_EQ(s.UseProxy, c.useProxy);
    // read, never written
    auto key = OpenRegistryKey(kInternetSettingsKey, false);
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->WriteString("ProxyServer", "elsewhere:1"));
    EXPECT_TRUE(Read(kInternetSettingsKey, "ProxyServer").Text == c.server);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemProxy, ::testing::ValuesIn(kSystemProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, NoSystemProxyLeavesTheProxyUnset) {
    const THttpServerSetting s = Loaded();
    EXPECT_EQ(s.ProxyServer, "");
    EXPECT_FALSE(s.UseProxy);
}

}  // namespace
