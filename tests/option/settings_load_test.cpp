// LoadSettings on Linux: the own file, its damaged lines, the proxy
// environment, and a file that can be neither read nor created.
#include "settings_fixture.h"

namespace {

TEST_F(SettingsTest, NothingStoredGivesDefaultsAndCreatesTheKey) {
    EXPECT_EQ(Loaded(), DefaultSettings());
    EXPECT_EQ(CurrentSettings()->HttpServer, "http://services.msn.com/svcs/hotmail/httpmail.asp");
    EXPECT_EQ(CurrentSettings()->POP3Port, 110);
    EXPECT_EQ(CurrentSettings()->SMTPPort, 25);
    EXPECT_EQ(CurrentSettings()->WindowWidth, 433);
    // loading creates the key: an empty file with its head
    EXPECT_EQ(ReadFile(OwnFile()), RegFile({}));
    EXPECT_EQ(ModeOf(OwnFile()), 0600u);
    EXPECT_EQ(ModeOf(config_ + "/Quorvin"), 0700u);
    EXPECT_EQ(ModeOf(config_ + "/Quorvin/Larkpen"), 0700u);
    EXPECT_EQ(TakeSettingsFailure(), "");
    EXPECT_EQ(LogLinesAtLevel3(), 0u);
}

// Lines a hand-edited file may hold that are no values: skipped, logged,
// and the values around them read.
TEST_F(SettingsTest, DamagedLinesAreSkipped) {
    WriteOwnFile(
        RegFile({"\"HttpServer\"=\"http://127.0.0.1/a\"", "garbage", "\"UseProxy\"=dword:zz",
                 "\"ProxyServer\"=\"unterminated", "\x01\x02\xff", "\"POP3Port\"=dword:00000019",
                 "[broken section", "\"CheckUnreadOnly\"=dword:00000001"}));
    THttpServerSetting expected = DefaultSettings();
    expected.HttpServer = "http://127.0.0.1/a";
    expected.POP3Port = 25;
    expected.CheckUnreadOnly = true;
    EXPECT_EQ(Loaded(), expected);
    EXPECT_EQ(LogLinesAtLevel3(), 5u);
    EXPECT_EQ(TakeSettingsFailure(), "");
}

TEST_F(SettingsTest, DamagedLinesAreLoggedWithTheirLineNumber) {
    WriteOwnFile(RegFile({"\"POP3Port\"=dword:00000019", "garbage"}));
    EXPECT_EQ(Loaded().POP3Port, 25);
    EXPECT_TRUE(LogHas("line 5 skipped")) << "REGEDIT4, blank, section, POP3Port, garbage";
}

TEST_F(SettingsTest, ProxyFromTheEnvironment) {
    struct Case {
        const char* value;
        const char* server;
        int32_t port;
        const char* user;  // the ProxyUser taken from the user information
    };
    const Case cases[] = {
        {"http://user:secret@proxy.example:3128/", "proxy.example", 3128, "user"},
        {"proxy.example", "proxy.example", 80, ""},
        {"http://127.0.0.1:8118", "127.0.0.1", 8118, ""},
        // an IPv6 proxy keeps its brackets, colons and all
        {"http://[::1]:3128", "[::1]", 3128, ""},
        {"http://user:secret@[2001:db8::7]:8080/", "[2001:db8::7]", 8080, "user"},
        {"[::1]:3129", "[::1]", 3129, ""},
        {"http://[::1]/", "[::1]", 80, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("http_proxy", c.value, 1);
        std::error_code ec;
        fs::remove(OwnFile(), ec);
        THttpServerSetting s = Loaded();
        EXPECT_EQ(s.ProxyServer, c.server);
        EXPECT_EQ(s.ProxyPort, c.port);
        EXPECT_TRUE(s.UseProxy);
        // adopted values are saved; a password from the environment never is
        SaveSettings();
        std::string file = ReadFile(OwnFile());
        EXPECT_NE(file.find(std::string("\"ProxyServer\"=\"") + c.server + "\""),
                  std::string::npos);
        EXPECT_EQ(file.find("secret"), std::string::npos);
        // the user fills ProxyUser (and is saved with it); the password
        // stays in memory
        EXPECT_EQ(s.ProxyUser, c.user);
        EXPECT_EQ(s.ProxyPassword, *c.user ? "secret" : "");
        EXPECT_NE(file.find(std::string("\"ProxyUser\"=\"") + c.user + "\""), std::string::npos);
    }
}

// The user information of the desktop's proxy, percent-decoded, for the
// proxy the record uses: it fills an empty ProxyUser, and gives its
// password (to memory) only to the same user.
TEST_F(SettingsTest, ProxyUserAndPasswordFromTheEnvironment) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<std::string> own;  // the own key's values
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"decoded",
         "http://off%40ice%3Auser:p%40ss%3Aw%25rd@proxy.example:3128",
         {},
         "off@ice:user",
         "p@ss:w%rd"},
        {"no password", "http://alice@proxy.example:3128", {}, "alice", ""},
        {"a stray percent stays", "http://al%ice:pw%4@proxy.example:3128", {}, "al%ice", "pw%4"},
        {"own user, same",
         "http://alice:pw@proxy.example:3128",
         {"\"ProxyServer\"=\"proxy.example\"", "\"ProxyPort\"=dword:00000c38",
          "\"ProxyUser\"=\"alice\""},
         "alice",
         "pw"},
        {"own user, another",
         "http://alice:pw@proxy.example:3128",
         {"\"ProxyServer\"=\"proxy.example\"", "\"ProxyPort\"=dword:00000c38",
          "\"ProxyUser\"=\"bob\""},
         "bob",
         ""},
        {"another proxy",
         "http://alice:pw@other.example:3128",
         {"\"ProxyServer\"=\"proxy.example\"", "\"ProxyPort\"=dword:00000c38"},
         "",
         ""},
        {"another port",
         "http://alice:pw@proxy.example:8080",
         {"\"ProxyServer\"=\"proxy.example\"", "\"ProxyPort\"=dword:00000c38"},
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("http_proxy", c.value, 1);
        std::error_code ec;
        fs::remove(OwnFile(), ec);
        if (!c.own.empty()) WriteOwnFile(RegFile(c.own));
        THttpServerSetting s = Loaded();
        EXPECT_EQ(s.ProxyUser, c.user);
        EXPECT_EQ(s.ProxyPassword, c.password);
        SaveSettings();
        if (*c.password) {
            EXPECT_EQ(ReadFile(OwnFile()).find(c.password), std::string::npos);
        }
    }
}

// A service the desktop reaches without its proxy keeps going without it:
// the environment's proxy is neither taken nor saved.
TEST_F(SettingsTest, NoProxyCoveringTheServiceKeepsTheEnvironmentProxyOut) {
    struct Case {
        const char* httpServer;  // nullptr: nothing stored, the default URL
        const char* variable;
        const char* list;
        bool taken;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/svcs/hotmail/httpmail.asp", "no_proxy", "localhost,127.0.0.1",
         false},
        {"http://mail.lan/svcs/hotmail/httpmail.asp", "NO_PROXY", ".lan", false},
        {"http://mail.lan/svcs/hotmail/httpmail.asp", "no_proxy", "*", false},
        {nullptr, "no_proxy", "msn.com", false},
        {"http://mail.lan/svcs/hotmail/httpmail.asp", "no_proxy", "localhost,127.0.0.1", true},
        {nullptr, "no_proxy", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.list);
        setenv("http_proxy", "http://proxy.example:3128", 1);
        setenv(c.variable, c.list, 1);
        std::error_code ec;
        fs::remove(OwnFile(), ec);
        if (c.httpServer)
            WriteOwnFile(RegFile({std::string("\"HttpServer\"=\"") + c.httpServer + "\""}));
        THttpServerSetting s = Loaded();
        EXPECT_EQ(s.ProxyServer, c.taken ? "proxy.example" : "");
        EXPECT_EQ(s.ProxyPort, c.taken ? 3128 : 0);
        EXPECT_EQ(s.UseProxy, c.taken);
        SaveSettings();
        EXPECT_EQ(ReadFile(OwnFile()).find("proxy.example") != std::string::npos, c.taken);
        unsetenv(c.variable);
    }
}

TEST_F(SettingsTest, UpperCaseProxyVariable) {
    setenv("HTTP_PROXY", "http://upper.example:3129", 1);
    THttpServerSetting s = Loaded();
    EXPECT_EQ(s.ProxyServer, "upper.example");
    EXPECT_EQ(s.ProxyPort, 3129);
}

TEST_F(SettingsTest, OwnProxyServerIsNotReplacedByTheEnvironment) {
    setenv("http_proxy", "http://other.example:3128", 1);
    WriteOwnFile(RegFile({"\"UseProxy\"=dword:00000000", "\"ProxyServer\"=\"own.example\"",
                          "\"ProxyPort\"=dword:00000051"}));
    THttpServerSetting s = Loaded();
    EXPECT_EQ(s.ProxyServer, "own.example");
    EXPECT_EQ(s.ProxyPort, 81);
    EXPECT_FALSE(s.UseProxy);
}

TEST_F(SettingsTest, SavedPickupIsNotRedone) {
    setenv("http_proxy", "first.example:1111", 1);
    EXPECT_EQ(Loaded().ProxyServer, "first.example");
    SaveSettings();
    setenv("http_proxy", "second.example:2222", 1);
    THttpServerSetting s = Loaded();
    EXPECT_EQ(s.ProxyServer, "first.example");
    EXPECT_EQ(s.ProxyPort, 1111);
}

// ---------------------------------------------------------------------------
// A key that can be neither opened nor created

TEST_F(SettingsTest, UnusableFolderGivesDefaultsAndOneFailure) {
    fs::create_directories(config_);
    std::ofstream(config_ + "/Quorvin") << "a file where the folder should be";
    EXPECT_EQ(Loaded(), DefaultSettings());
    std::string failure = TakeSettingsFailure();
    EXPECT_NE(failure.find("PellamSetting.reg"), std::string::npos) << failure;
    EXPECT_EQ(TakeSettingsFailure(), "");  // handed out once
    EXPECT_GE(LogLinesAtLevel3(), 1u);

    try {
        SaveSettings();
        ADD_FAILURE() << "SaveSettings did not throw";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'HttpServer'");
    }
    EXPECT_EQ(TakeSettingsFailure(), "Failed to set data for 'HttpServer'");
}

TEST_F(SettingsTest, UnreadableFileGivesDefaults) {
    // a folder in place of the file: it can be neither read nor replaced
    fs::create_directories(OwnFile());
    EXPECT_EQ(Loaded(), DefaultSettings());
    EXPECT_NE(TakeSettingsFailure(), "");
}

}  // namespace
