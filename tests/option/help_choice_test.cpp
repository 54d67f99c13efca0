// Which help file fits a page, on either system's way of writing paths, and
// that a browser always gets a file that is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "Option/Help.h"

namespace {

namespace fs = std::filesystem;

TEST(HelpChoice, FileForPageTable) {
    const struct {
        const char* folder;
        const char* page;
        const char* file;
    } cases[] = {
        {"/opt/v/help", "::/02_PortSetup.htm", "/opt/v/help/02_PortSetup.htm"},
        {"/opt/v/help", "03_OtherSetup.htm", "/opt/v/help/03_OtherSetup.htm"},
        {"/opt/v/help", "", "/opt/v/help/index.htm"},
        {"/opt/v/help", "::/../../etc/passwd", "/opt/v/help/index.htm"},
        {"C:\\Program Files\\V\\help", "::/02_PortSetup.htm",
         "C:\\Program Files\\V\\help\\02_PortSetup.htm"},
        {"C:\\Program Files\\V\\help", "..\\x.htm", "C:\\Program Files\\V\\help\\index.htm"},
        {"C:\\V\\help", "", "C:\\V\\help\\index.htm"},
    };
    for (const auto& c : cases) EXPECT_EQ(HelpFileForPage(c.folder, c.page), c.file) << c.page;
}

class HelpFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("vazivod-help-" + std::to_string(std::random_device()()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "help");
    }
    void TearDown() override { fs::remove_all(root_); }
    void Put(const char* name) { std::ofstream(root_ / "help" / name) << "<html></html>"; }
    // The folder as the system writes it, with '\' on Windows.
    std::string Folder() const { return (root_ / "help").make_preferred().string(); }
    std::string Exe() const { return (root_ / "vazivod-ovida.exe").make_preferred().string(); }

    fs::path root_;
};

TEST_F(HelpFolderTest, BesideTheProgramWhenTheIndexIsThere) {
    // Without the index: the installed folder on Linux; on Windows the pages
    // are beside the program or nowhere.
    const bool windows = fs::path::preferred_separator == '\\';
    EXPECT_EQ(HelpFolder(Exe()),
              windows ? Folder() : (root_ / "../share/vazivod-ovida/help").string());
    Put("index.htm");
    EXPECT_EQ(HelpFolder(Exe()), Folder());
    EXPECT_EQ(HelpFolder("C:\\nowhere\\vazivod-ovida.exe"), "C:\\nowhere\\help");
    EXPECT_EQ(HelpFolder("/nowhere/bin/vazivod-ovida"), "/nowhere/bin/../share/vazivod-ovida/help");
}

TEST_F(HelpFolderTest, ShowsTheIndexWhenThePageIsMissing) {
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    EXPECT_EQ(HelpFileToShow(Folder(), kPortHelpPage), "");  // nothing at all
    Put("index.htm");
    EXPECT_EQ(HelpFileToShow(Folder(), kPortHelpPage), Folder() + sep + "index.htm");
    Put("02_PortSetup.htm");
    EXPECT_EQ(HelpFileToShow(Folder(), kPortHelpPage), Folder() + sep + "02_PortSetup.htm");
    EXPECT_EQ(HelpFileToShow(Folder(), kOtherHelpPage), Folder() + sep + "index.htm");
    EXPECT_EQ(HelpFileToShow(Folder(), ""), Folder() + sep + "index.htm");
}

TEST(HelpChoice, StarterSeam) {
    EXPECT_FALSE(RunHelpStarter({"x", "y"}));
    std::vector<std::vector<std::string>> seen;
    SetHelpStarter([&seen](const std::vector<std::string>& c) { seen.push_back(c); });
    EXPECT_TRUE(RunHelpStarter({"open", "f.htm"}));
    SetHelpStarter({});
    EXPECT_FALSE(RunHelpStarter({"x"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"open", "f.htm"}));
}

}  // namespace
