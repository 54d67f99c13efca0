// The log sink: capture, a file destination shared by many threads, and the
// choice through the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/common/System.h"
#include "tests/zsocket/test_util.h"

namespace {

std::string TempLogPath(const char* tag) {
    uint32_t r = 0;
    plat::RandomBytes(&r, sizeof r);
    return (std::filesystem::temp_directory_path() /
            ("zsocket-" + std::string(tag) + "-" + std::to_string(r) + ".log"))
        .string();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A written line is the local time stamp, one space, and the text.
bool EndsWithText(const std::string& line, const std::string& text) {
    return line.size() > text.size() + 1 &&
           line.compare(line.size() - text.size(), text.size(), text) == 0 &&
           line[line.size() - text.size() - 1] == ' ';
}

TEST(Log, CaptureGetsBareLinesWithLevels) {
    std::vector<std::pair<int, std::string>> got;
    SetLogCapture([&](int level, const std::string& text) { got.emplace_back(level, text); });
    WriteLog(3, "CloseSocket failed");
    WriteLog(4, "Thread 1: x");
    SetLogCapture(nullptr);
    WriteLog(4, "after");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<int, std::string>{3, "CloseSocket failed"}));
    EXPECT_EQ(got[1], (std::pair<int, std::string>{4, "Thread 1: x"}));
}

TEST(Log, FileFromManyThreadsKeepsEveryLineWhole) {
    const std::string path = TempLogPath("threads");
    ASSERT_TRUE(SetLogFile(path));
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                WriteLog(4, ThreadPrefix() + "worker " + std::to_string(t) + " line " +
                                std::to_string(i));
            }
        });
    }
    for (auto& th : threads) th.join();
    CloseLog();
    SetLogFile("");  // off again
    WriteLog(4, "not written");
    const std::vector<std::string> lines = ReadLines(path);
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    const std::string stamp = plat::LocalDateTimeText();
    for (const std::string& line : lines) {
        const size_t at = line.find(" worker ");
        ASSERT_NE(at, std::string::npos) << line;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + at, " worker %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]++) << "one thread's lines stay in order";
        EXPECT_EQ(line.find("Thread "), stamp.size() + 1) << line;
    }
}

TEST(Log, EnvironmentChoosesTheFile) {
    const std::string path = TempLogPath("env");
    testutil::UnsetEnv(kLogFileVariable);
    EXPECT_FALSE(SetLogFromEnvironment());
    testutil::SetEnv(kLogFileVariable, path.c_str());
    ASSERT_TRUE(SetLogFromEnvironment());
    WriteLog(4, "Thread 2A: POP3 Server Destroyed");
    CloseLog();
    WriteLog(3, "second");
    SetLogFile("");
    testutil::UnsetEnv(kLogFileVariable);
    const std::vector<std::string> lines = ReadLines(path);
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(EndsWithText(lines[0], "Thread 2A: POP3 Server Destroyed")) << lines[0];
    EXPECT_TRUE(EndsWithText(lines[1], "second")) << lines[1];
}

TEST(Log, UnwritableFileIsRefused) {
    EXPECT_FALSE(SetLogFile("/nonexistent-dir/zsocket.log"));
    WriteLog(4, "goes nowhere");  // and nothing breaks
}

}  // namespace

namespace {

struct TLogFolder {
    std::filesystem::path Dir;
    TLogFolder() {
        Dir = std::filesystem::path(TempLogPath("cap")).replace_extension("");
        std::filesystem::create_directories(Dir);
    }
    ~TLogFolder() { std::filesystem::remove_all(Dir); }
};

uintmax_t SizeOf(const std::filesystem::path& p) {
    return std::filesystem::exists(p) ? std::filesystem::file_size(p) : 0;
}

}  // namespace

// A capped file never grows past its cap: the line that would take it over
// first renames it to "<path>.1" (one older file, replaced each time), and
// no line is lost or split between the two.
TEST(Log, CapRenamesTheFileAsideAndKeepsOneOlder) {
    TLogFolder folder;
    const std::filesystem::path path = folder.Dir / "capped.log";
    const std::filesystem::path older = path.string() + ".1";
    constexpr uint64_t kCap = 2000;
    ASSERT_TRUE(SetLogFile(path.string(), kCap));
    EXPECT_EQ(LogFilePath(), path.string());
    int rotations = 0;
    uintmax_t lastSize = 0;
    for (int i = 0; i < 200; ++i) {
        WriteLog(4, "Thread 1: line " + std::to_string(i) + " " + std::string(40, 'x'));
        const uintmax_t size = SizeOf(path);
        EXPECT_LE(size, kCap);
        if (size < lastSize) ++rotations;
        lastSize = size;
    }
    SetLogFile("");
    EXPECT_EQ(LogFilePath(), "");
    EXPECT_GE(rotations, 5);
    ASSERT_TRUE(std::filesystem::exists(older));
    EXPECT_LE(SizeOf(older), kCap);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".2"));
    // The two files together end with the last lines, in order.
    std::vector<std::string> lines = ReadLines(older.string());
    for (const std::string& l : ReadLines(path.string())) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    int expect = 199 - static_cast<int>(lines.size()) + 1;
    for (const std::string& l : lines) {
        EXPECT_TRUE(EndsWithText(
            l, "Thread 1: line " + std::to_string(expect++) + " " + std::string(40, 'x')))
            << l;
    }
#ifndef _WIN32  // Windows: the file's access list (tests/platform)
    // Both made private to the user.
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(older).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// An existing file is appended to and counts towards the cap.
TEST(Log, CapCountsWhatTheFileHeld) {
    TLogFolder folder;
    const std::filesystem::path path = folder.Dir / "held.log";
    { std::ofstream(path, std::ios::binary) << std::string(950, 'o') << "\n"; }
    ASSERT_TRUE(SetLogFile(path.string(), 1000));
    WriteLog(4, "Thread 1: takes it over the cap");
    SetLogFile("");
    EXPECT_EQ(SizeOf(path.string() + ".1"), 951u);
    const std::vector<std::string> lines = ReadLines(path.string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(EndsWithText(lines[0], "Thread 1: takes it over the cap"));
}

#ifndef _WIN32  // the Linux places (XDG_STATE_HOME, HOME)
// The tray program's log: VAZIVOD_OVIDA_LOG when set, else the state folder
// ($XDG_STATE_HOME, or ~/.local/state when that is unset or relative).
TEST(Log, TrayProgramLogPlaces) {
    TLogFolder folder;
    const std::string saveHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string home = (folder.Dir / "home").string();
    const std::string state = (folder.Dir / "state").string();
    const struct {
        const char* name;
        const char* stateHome;  // nullptr: unset
        bool override;
        std::string want;
    } cases[] = {
        {"state home", "state", false, state + "/Larkpen/vazivod-ovida.log"},
        {"no state home", nullptr, false, home + "/.local/state/Larkpen/vazivod-ovida.log"},
        {"relative state home", "relative/x", false,
         home + "/.local/state/Larkpen/vazivod-ovida.log"},
        {"variable wins", "state", true, (folder.Dir / "chosen.log").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SetEnv("HOME", home.c_str());
        if (c.stateHome == nullptr) {
            testutil::UnsetEnv("XDG_STATE_HOME");
        } else if (std::string(c.stateHome) == "state") {
            testutil::SetEnv("XDG_STATE_HOME", state.c_str());
        } else {
            testutil::SetEnv("XDG_STATE_HOME", c.stateHome);
        }
        if (c.override) {
            testutil::SetEnv(kLogFileVariable, c.want.c_str());
        } else {
            testutil::UnsetEnv(kLogFileVariable);
        }
        ASSERT_TRUE(SetTrayProgramLog());
        EXPECT_EQ(LogFilePath(), c.want);
        WriteLog(4, "Thread 1: here");
        SetLogFile("");
        EXPECT_EQ(ReadLines(c.want).size(), 1u);
        namespace fs = std::filesystem;
        if (!c.override) {  // the folders it made are the user's alone
            EXPECT_EQ(fs::status(fs::path(c.want).parent_path()).permissions() & fs::perms::all,
                      fs::perms::owner_all);
        }
        fs::remove(c.want);
    }
    testutil::UnsetEnv(kLogFileVariable);
    testutil::UnsetEnv("XDG_STATE_HOME");
    testutil::SetEnv("HOME", saveHome.c_str());
}
#endif
