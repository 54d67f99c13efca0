// SaveSettings: every value (never the proxy password), the auto-run entry, atomic
// replacement, failed writes, and a file edited by hand between a save and a load.
#include "settings_fixture.h"

namespace {

const THttpServerSetting kSample = {"http://127.0.0.1:8080/svcs/\"quoted\"\\path",
                                    true,
                                    "proxy\\host \"x\"",
                                    3128,
                                    4094,
                                    true,
                                    false,
                                    -5,
                                    20,
                                    800,
                                    600,
                                    false,
                                    "/etc/my \"ca\"\\bundle.pem",
                                    "office\\user \"x\"",
                                    "",
                                    1025};

TEST_F(SettingsTest, SaveWritesEveryValueInOrder) {
    StoreSettings(kSample);
    SaveSettings();
    EXPECT_EQ(ReadFile(OwnFile()),
              RegFile({
                  "\"HttpServer\"=\"http://127.0.0.1:8080/svcs/\\\"quoted\\\"\\\\path\"",
                  "\"UseProxy\"=dword:00000001",
                  "\"ProxyServer\"=\"proxy\\\\host \\\"x\\\"\"",
                  "\"ProxyPort\"=dword:00000c38",
                  "\"ProxyUser\"=\"office\\\\user \\\"x\\\"\"",
                  "\"POP3Port\"=dword:00000ffe",
                  "\"CheckUnreadOnly\"=dword:00000001",
                  "\"AutoStart\"=dword:00000000",
                  "\"WindowLeft\"=dword:fffffffb",
                  "\"WindowTop\"=dword:00000014",
                  "\"WindowWidth\"=dword:00000320",
                  "\"WindowHeight\"=dword:00000258",
                  "\"AllowRemote\"=dword:00000000",
                  "\"TrustedCAFile\"=\"/etc/my \\\"ca\\\"\\\\bundle.pem\"",
                  "\"SMTPPort\"=dword:00000401",
                  "\"Language\"=\"\"",
              }));
    EXPECT_EQ(ModeOf(OwnFile()), 0600u);
}

// The proxy's password is held in memory only: no save writes it, and a
// load does not bring it back.
TEST_F(SettingsTest, SaveNeverWritesTheProxyPassword) {
    THttpServerSetting s = kSample;
    s.ProxyPassword = "pw-in-memory-only";
    StoreSettings(s);
    SaveSettings();
    EXPECT_EQ(ReadFile(OwnFile()).find("pw-in-memory-only"), std::string::npos);
    EXPECT_EQ(CurrentSettings()->ProxyPassword, "pw-in-memory-only");
    StoreSettings(DefaultSettings());
    EXPECT_EQ(Loaded(), kSample);
}

TEST_F(SettingsTest, SaveThenReloadGivesTheSameRecord) {
    StoreSettings(kSample);
    SaveSettings();
    StoreSettings(DefaultSettings());
    EXPECT_EQ(Loaded(), kSample);
    // a second save of an unchanged record writes the same file
    std::string first = ReadFile(OwnFile());
    SaveSettings();
    EXPECT_EQ(ReadFile(OwnFile()), first);
}

TEST_F(SettingsTest, SaveKeepsValuesItDoesNotKnow) {
    WriteOwnFile(RegFile({"\"Extra\"=\"kept\"", "\"POP3Port\"=dword:00000019"}));
    LoadSettings();
    SaveSettings();
    std::string file = ReadFile(OwnFile());
    EXPECT_NE(file.find("\"Extra\"=\"kept\"\n\"POP3Port\"=dword:00000019\n"), std::string::npos)
        << file;
}

TEST_F(SettingsTest, HandEditedFileIsReadBackAsEdited) {
    StoreSettings(kSample);
    SaveSettings();
    std::string file = ReadFile(OwnFile());
    // replaces the whole line that starts with `start`
    auto edit = [&file](const std::string& start, const std::string& lines) {
        size_t at = file.find("\n" + start);
        ASSERT_NE(at, std::string::npos) << start;
        size_t eol = file.find('\n', at + 1);
        file.replace(at + 1, eol + 1 - (at + 1), lines);
    };
    // what a user does with an editor: new values, a comment, CR LF line ends
    edit("\"HttpServer\"=", "; my own gateway\n\"HttpServer\"=\"http://127.0.0.1/mail\"\n");
    edit("\"POP3Port\"=", "\"POP3Port\"=dword:00000457\n\n");
    edit("\"UseProxy\"=", "\"UseProxy\" = dword:0\n");
    edit("\"ProxyServer\"=", "\"ProxyServer\"=\"C:\\\\Proxy \\\"A\\\"\"\n");
    edit("\"WindowLeft\"=", "\"WindowLeft\"=dword:7\n");
    std::string crlf;
    for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    file = crlf;
    WriteOwnFile(file);

    THttpServerSetting expected = kSample;
    expected.HttpServer = "http://127.0.0.1/mail";
    expected.POP3Port = 1111;
    expected.UseProxy = false;
    expected.ProxyServer = "C:\\Proxy \"A\"";
    expected.WindowLeft = 7;
    EXPECT_EQ(Loaded(), expected);
    EXPECT_EQ(LogLinesAtLevel3(), 0u);
}

TEST_F(SettingsTest, AutostartOnThenOff) {
    const std::string entry = config_ + "/autostart/Larkpen-Vazivod Ovida.desktop";
    const std::string program = plat::ExecutablePath();
    ASSERT_FALSE(program.empty());
    ASSERT_EQ(program.find_first_of("\"`$\\% \t\n"), std::string::npos)
        << "the exact Exec line below assumes a plain path";

    THttpServerSetting s = DefaultSettings();
    s.AutoStart = true;
    StoreSettings(s);
    SaveSettings();
    std::string text = ReadFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Larkpen-Vazivod Ovida\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=vazivod-ovida\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;
    EXPECT_NE(ReadFile(OwnFile()).find("\"AutoStart\"=dword:00000001"), std::string::npos);

    // the Run key gives the path back
    auto run = OpenRegistryKey(kRunKey, false);
    ASSERT_NE(run, nullptr);
    std::string back;
    ASSERT_TRUE(run->ReadString(kAutoRunValue, back));
    EXPECT_EQ(back, program);
    uint32_t n = 0;
    EXPECT_FALSE(run->ReadDWord(kAutoRunValue, n));

    s.AutoStart = false;
    StoreSettings(s);
    SaveSettings();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(run->ValueExists(kAutoRunValue));
    // off again, with no entry: nothing to do, no failure
    SaveSettings();
    EXPECT_EQ(TakeSettingsFailure(), "");
}

TEST_F(SettingsTest, AutostartOffWithoutAutostartFolder) {
    StoreSettings(DefaultSettings());
    SaveSettings();
    EXPECT_FALSE(fs::exists(config_ + "/autostart"));
    EXPECT_EQ(TakeSettingsFailure(), "");
}

TEST_F(SettingsTest, RunEntryPathsWithSpecialCharactersRoundTrip) {
    auto run = OpenRegistryKey(kRunKey, true);
    ASSERT_NE(run, nullptr);
    const std::string path = "/opt/My Apps/$HOME/`x`/100%/a\"b\\c";
    ASSERT_TRUE(run->WriteString(kAutoRunValue, path));
    std::string text = ReadFile(config_ + "/autostart/Larkpen-Vazivod Ovida.desktop");
    EXPECT_NE(text.find("\nExec=" + plat::DesktopExecQuote(path) + "\n"), std::string::npos);
    std::string back;
    ASSERT_TRUE(run->ReadString(kAutoRunValue, back));
    EXPECT_EQ(back, path);
    // the Run key holds nothing else
    EXPECT_FALSE(run->WriteString("Other Program", "/bin/true"));
    EXPECT_FALSE(run->ValueExists("Other Program"));
}

TEST_F(SettingsTest, FailedWriteKeepsTheFileWholeAndReportsOnce) {
    StoreSettings(kSample);
    SaveSettings();
    const std::string before = ReadFile(OwnFile());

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

    // values before it are written, it and those after it are as they were,
    // and no temporary file is left behind
    THttpServerSetting expected = kSample;
    expected.HttpServer = changed.HttpServer;
    EXPECT_EQ(Loaded(), expected);
    EXPECT_NE(ReadFile(OwnFile()), before);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(fs::path(OwnFile()).parent_path())) {
        ++files;
        EXPECT_EQ(e.path().filename(), "PellamSetting.reg");
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(SettingsTest, FailedAutostartWriteRaises) {
    THttpServerSetting s = DefaultSettings();
    s.AutoStart = true;
    StoreSettings(s);
    plat::SetRegistryWriteFault([](const std::string& name) { return name == kAutoRunValue; });
    EXPECT_THROW(SaveSettings(), EZError);
    plat::SetRegistryWriteFault({});
    EXPECT_EQ(TakeSettingsFailure(), "Failed to set data for 'Larkpen-Vazivod Ovida'");
    EXPECT_FALSE(fs::exists(config_ + "/autostart/Larkpen-Vazivod Ovida.desktop"));
    // the own key was written before the auto-run entry
    EXPECT_TRUE(Loaded().AutoStart);
}

}  // namespace

namespace {

TEST_F(SettingsTest, SymlinkedFileIsReplacedWhereItLives) {
    const std::string real = (root_ / "dotfiles" / "PellamSetting.reg").string();
    fs::create_directories(fs::path(real).parent_path());
    std::ofstream(real) << RegFile({"\"POP3Port\"=dword:00000019"});
    fs::create_directories(fs::path(OwnFile()).parent_path());
    fs::create_symlink(real, OwnFile());
    EXPECT_EQ(Loaded().POP3Port, 25);
    THttpServerSetting s = *CurrentSettings();
    s.POP3Port = 26;
    StoreSettings(s);
    SaveSettings();
    EXPECT_TRUE(fs::is_symlink(OwnFile()));
    EXPECT_NE(ReadFile(real).find("\"POP3Port\"=dword:0000001a"), std::string::npos);
    EXPECT_EQ(ModeOf(real), 0600u);
}

}  // namespace
