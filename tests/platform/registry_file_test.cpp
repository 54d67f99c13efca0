// The Linux registry backings with names and places of the caller's
// choosing: a REGEDIT4 file at any path and an autostart entry of any name
// and text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;
using plat::RegType;
using plat::RegValue;

class RegistryBacking : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() /
                ("registry-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        ASSERT_TRUE(fs::create_directories(root_));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static unsigned ModeOf(const fs::path& path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return 0xFFFF;
        return st.st_mode & 07777;
    }

    fs::path root_;
};

TEST_F(RegistryBacking, FileKeyLivesWhereTheCallerSays) {
    const fs::path file = root_ / "one" / "two" / "values.reg";
    const std::string keyPath = "Software\\Example\\Tool";
    EXPECT_EQ(plat::OpenRegistryFile(file, keyPath, false), nullptr);
    EXPECT_FALSE(fs::exists(file));

    auto key = plat::OpenRegistryFile(file, keyPath, true);
    ASSERT_NE(key, nullptr);
    const std::string section = "HKEY_CURRENT_USER\\" + keyPath;
    EXPECT_EQ(ReadFile(file), plat::FormatRegFile({}, section));
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(root_ / "one"), 0700u);
    EXPECT_EQ(ModeOf(root_ / "one" / "two"), 0700u);

    ASSERT_TRUE(key->WriteString("Greeting", "hello \"there\""));
    ASSERT_TRUE(key->WriteDWord("Count", 42));
    const std::vector<RegValue> written = {{"Greeting", RegType::String, "hello \"there\"", 0},
                                           {"Count", RegType::DWord, "", 42}};
    EXPECT_EQ(ReadFile(file), plat::FormatRegFile(written, section));

    // a second opening reads what the first wrote; names match in any case
    auto again = plat::OpenRegistryFile(file, keyPath, false);
    ASSERT_NE(again, nullptr);
    std::string text;
    uint32_t number = 0;
    EXPECT_TRUE(again->ReadString("GREETING", text));
    EXPECT_EQ(text, "hello \"there\"");
    EXPECT_TRUE(again->ReadDWord("count", number));
    EXPECT_EQ(number, 42u);
    EXPECT_FALSE(again->ReadDWord("Greeting", number));  // of another type
    EXPECT_TRUE(again->DeleteValue("Greeting"));
    EXPECT_FALSE(again->ValueExists("Greeting"));
    EXPECT_EQ(ReadFile(file), plat::FormatRegFile({written[1]}, section));
}

TEST_F(RegistryBacking, AutostartKeyWritesTheCallersEntry) {
    const fs::path folder = root_ / "autostart";
    const fs::path file = folder / "Some Tool.desktop";
    auto entryText = [](const std::string& program) {
        return "[Desktop Entry]\nName=Some Tool\nExec=" + plat::DesktopExecQuote(program) + "\n";
    };
    const plat::AutostartEntry entry{"Some Tool", file.string(), entryText};
    EXPECT_EQ(plat::OpenAutostartKey(entry, false), nullptr);  // no folder yet
    EXPECT_FALSE(fs::exists(folder));

    auto key = plat::OpenAutostartKey(entry, true);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(key->ValueExists("Some Tool"));

    const std::string program = "/opt/some tool/bin/run \"it\"";
    ASSERT_TRUE(key->WriteString("some tool", program));
    EXPECT_EQ(ReadFile(file), entryText(program));
    EXPECT_EQ(ModeOf(file), 0644u);
    EXPECT_EQ(key->ValueType("SOME TOOL"), RegType::String);
    std::string back;
    ASSERT_TRUE(key->ReadString("Some Tool", back));
    EXPECT_EQ(back, program);

    // the key holds that one value and nothing else
    EXPECT_FALSE(key->WriteString("Other Tool", "/bin/true"));
    EXPECT_FALSE(key->WriteDWord("Some Tool", 1));
    EXPECT_FALSE(key->ValueExists("Other Tool"));
    EXPECT_TRUE(key->DeleteValue("Other Tool"));
    EXPECT_TRUE(fs::exists(file));

    EXPECT_TRUE(key->DeleteValue("Some Tool"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(key->DeleteValue("Some Tool"));  // gone already: still true
}

TEST_F(RegistryBacking, AutostartEntryWithoutExecHasNoProgram) {
    const fs::path file = root_ / "autostart" / "bare.desktop";
    auto key = plat::OpenAutostartKey(
        {"Bare", file.string(), [](const std::string&) { return "[Desktop Entry]\n"; }}, true);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->WriteString("Bare", "/bin/true"));
    std::string back = "unchanged";
    ASSERT_TRUE(key->ReadString("Bare", back));
    EXPECT_EQ(back, "");
}

}  // namespace
