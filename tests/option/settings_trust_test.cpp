// A settings file that other users could change is never taken (whoever
// writes it chooses the server that gets the mail clients' passwords), and
// the temporary files of saves that never finished are cleared away.
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "settings_fixture.h"

namespace {

using fs::perms;

constexpr const char* kPortLine = "\"POP3Port\"=dword:00000019";  // 25

// Where the file is, and what is wrong with it or its folders.
enum class TPlace {
    Own,   // the settings file itself
    Link,  // the settings file is a symbolic link to a file elsewhere
};

struct TTrustCase {
    const char* Name;
    TPlace Place;
    perms FileMode;
    perms FolderMode;     // of the folder that holds the file (the link's target)
    bool OtherUsersFile;  // the file belongs to another user
    const char* Why;      // part of the reason given; nullptr: the file is taken
};

constexpr perms kFile600 = perms::owner_read | perms::owner_write;
constexpr perms kFile644 = kFile600 | perms::group_read | perms::others_read;
constexpr perms kFile666 = kFile644 | perms::group_write | perms::others_write;
constexpr perms kFile620 = kFile600 | perms::group_write;
constexpr perms kFolder700 = perms::owner_all;
constexpr perms kFolder755 =
    kFolder700 | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
constexpr perms kFolder777 = perms::all;
constexpr perms kFolder770 = kFolder700 | perms::group_all;

const TTrustCase kTrustCases[] = {
    {"ours, 0600", TPlace::Own, kFile600, kFolder700, false, nullptr},
    {"ours, 0644 in a 0755 folder", TPlace::Own, kFile644, kFolder755, false, nullptr},
    {"writable by everyone", TPlace::Own, kFile666, kFolder700, false,
     "other users may write it (mode 0666)"},
    {"writable by the group", TPlace::Own, kFile620, kFolder700, false,
     "other users may write it (mode 0620)"},
    {"in a folder writable by everyone", TPlace::Own, kFile600, kFolder777, false,
     "other users may write it (mode 0777)"},
    {"in a folder writable by the group", TPlace::Own, kFile600, kFolder770, false,
     "other users may write it (mode 0770)"},
    {"another user's", TPlace::Own, kFile600, kFolder700, true, "it belongs to another user"},
    {"linked, ours", TPlace::Link, kFile600, kFolder755, false, nullptr},
    {"linked, writable by everyone", TPlace::Link, kFile666, kFolder755, false,
     "other users may write it (mode 0666)"},
    {"linked, in a folder writable by everyone", TPlace::Link, kFile600, kFolder777, false,
     "other users may write it (mode 0777)"},
    {"linked, another user's", TPlace::Link, kFile644, kFolder755, true,
     "it belongs to another user"},
};

class SettingsTrust : public SettingsTest, public ::testing::WithParamInterface<TTrustCase> {
  protected:
    // Gives the file to another user: chown where we may (root), else the
    // link's target becomes a file of root's that we cannot change.
    bool GiveAway(const std::string& file) {
        const std::string command = "chown 65534:65534 '" + file + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
};

TEST_P(SettingsTrust, FileThatOthersCouldChangeIsNeverTaken) {
    const TTrustCase& c = GetParam();
    const fs::path own = OwnFile();
    fs::create_directories(own.parent_path());
    fs::permissions(own.parent_path(), kFolder700);
    fs::path file = own;
    if (c.Place == TPlace::Link) {
        file = root_ / "elsewhere" / "PellamSetting.reg";
        fs::create_directories(file.parent_path());
    }
    std::ofstream(file) << RegFile({kPortLine});
    fs::permissions(file, c.FileMode);
    fs::permissions(file.parent_path(), c.FolderMode);
    if (c.OtherUsersFile && !GiveAway(file.string())) {
        ASSERT_EQ(c.Place, TPlace::Link) << "cannot give a file away without root";
        file = "/etc/passwd";  // root's, in root's folder
    }
    if (c.Place == TPlace::Link) fs::create_symlink(file, own);
    const std::string before = ReadFile(file);

    const THttpServerSetting loaded = Loaded();
    const std::string failure = TakeSettingsFailure();
    if (c.Why == nullptr) {
        EXPECT_EQ(loaded.POP3Port, 25);
        EXPECT_EQ(failure, "");
        return;
    }
    EXPECT_EQ(loaded, DefaultSettings());
    EXPECT_NE(failure.find("The settings file " + own.string() + " is not used: "),
              std::string::npos)
        << failure;
    EXPECT_NE(failure.find(c.Why), std::string::npos) << failure;
    EXPECT_NE(failure.find("chmod 600"), std::string::npos) << failure;
    EXPECT_TRUE(LogHas(own.string() + " is not used: ")) << "no log line";
    EXPECT_TRUE(LogHas(c.Why));

    // Nor is it replaced by a save: the user's file stays as it was.
    EXPECT_THROW(SaveSettings(), EZError);
    EXPECT_EQ(TakeSettingsFailure(), "Failed to set data for 'HttpServer'");
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(fs::is_symlink(own), c.Place == TPlace::Link);
    // Its mode is the user's to change, not ours; once it is safe, it is read.
    if (!c.OtherUsersFile) {
        EXPECT_EQ(fs::status(file).permissions() & perms::mask, c.FileMode);
        fs::permissions(file, kFile600);
        fs::permissions(file.parent_path(), kFolder700);
        EXPECT_EQ(Loaded().POP3Port, 25);
        EXPECT_EQ(TakeSettingsFailure(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsTrust, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TTrustCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(SettingsTest, MissingFileInAFolderOthersMayWriteIsNotCreated) {
    const fs::path own = OwnFile();
    fs::create_directories(own.parent_path());
    fs::permissions(own.parent_path(), kFolder777);
    EXPECT_EQ(Loaded(), DefaultSettings());
    EXPECT_NE(TakeSettingsFailure().find("(mode 0777)"), std::string::npos);
    EXPECT_FALSE(fs::exists(own));
}

// ---------------------------------------------------------------------------
// Temporary files of saves that never finished

// The name a save gives its temporary file, caught while it exists.
std::string TemporaryNameOfASave() {
    std::string name;
    const fs::path folder = fs::path(SettingsFilePath()).parent_path();
    plat::SetRegistryWriteFault([&](const std::string&) {
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().filename() != "PellamSetting.reg") name = e.path().filename();
        }
        return true;  // the save fails here, as a killed one would end
    });
    try {
        SaveSettings();
    } catch (const EZError&) {
    }
    plat::SetRegistryWriteFault({});
    return name;
}

void MakeFile(const fs::path& path, std::chrono::minutes age) {
    std::ofstream(path) << "REGEDIT4\n";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST_F(SettingsTest, StartRemovesTemporaryFilesOfKilledSavesAndNothingElse) {
    LoadSettings();
    const std::string temporary = TemporaryNameOfASave();
    ASSERT_EQ(temporary.size(), std::string("PellamSetting.reg.").size() + 6) << temporary;
    ASSERT_EQ(temporary.rfind("PellamSetting.reg.", 0), 0u) << temporary;
    TakeSettingsFailure();

    const fs::path folder = fs::path(OwnFile()).parent_path();
    const std::chrono::minutes hour(60), none(0);
    MakeFile(folder / temporary, hour);  // a save killed an hour ago
    MakeFile(folder / "PellamSetting.reg.a1B2c3", hour);
    MakeFile(folder / "PellamSetting.reg.Z9y8x7", none);  // a save in progress
    const std::vector<std::string> kept = {
        "PellamSetting.reg.bak",    "PellamSetting.reg.a1B2c",  "PellamSetting.reg.a1B2c3d",
        "PellamSetting.reg.a1-2c3", "PellamSetting.regXa1B2c3", "Other.reg.a1B2c3",
        "PellamSetting.reg.Z9y8x7",
    };
    for (const std::string& name : kept) {
        if (!fs::exists(folder / name)) MakeFile(folder / name, hour);
    }
    fs::create_directory(folder / "PellamSetting.reg.D1r2c3");  // a folder of that name
    fs::last_write_time(folder / "PellamSetting.reg.D1r2c3",
                        fs::file_time_type::clock::now() - hour);
    fs::create_symlink(root_ / "target", folder / "PellamSetting.reg.L1n2k3");
    // another user's file of that name (where we may give one away: root)
    const fs::path theirs = folder / "PellamSetting.reg.q1W2e3";
    MakeFile(theirs, hour);
    const bool givenAway =
        std::system(("chown 65534:65534 '" + theirs.string() + "' 2>/dev/null").c_str()) == 0;
    if (!givenAway) fs::remove(theirs);

    StoreSettings(DefaultSettings());
    LoadSettings();
    EXPECT_FALSE(fs::exists(folder / temporary));
    EXPECT_FALSE(fs::exists(folder / "PellamSetting.reg.a1B2c3"));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::is_directory(folder / "PellamSetting.reg.D1r2c3"));
    EXPECT_TRUE(fs::is_symlink(folder / "PellamSetting.reg.L1n2k3"));
    EXPECT_EQ(fs::exists(theirs), givenAway);
    EXPECT_TRUE(fs::exists(OwnFile()));
    EXPECT_TRUE(LogHas("PellamSetting.reg.a1B2c3, left by a save that never finished"));
}

TEST_F(SettingsTest, TemporaryFilesBesideALinkedFileAreRemovedWhereItLives) {
    const fs::path real = root_ / "dotfiles" / "PellamSetting.reg";
    fs::create_directories(real.parent_path());
    fs::permissions(real.parent_path(), kFolder700);
    std::ofstream(real) << RegFile({kPortLine});
    fs::permissions(real, kFile600);
    fs::create_directories(fs::path(OwnFile()).parent_path());
    fs::create_symlink(real, OwnFile());
    const std::chrono::minutes hour(60);
    MakeFile(real.parent_path() / "PellamSetting.reg.s1T2u3", hour);
    LoadSettings();
    EXPECT_EQ(CurrentSettings()->POP3Port, 25);
    EXPECT_FALSE(fs::exists(real.parent_path() / "PellamSetting.reg.s1T2u3"));
}

}  // namespace
