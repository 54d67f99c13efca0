// The log sink: capture, a file destination shared by many threads, and the
// choice through the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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
    ::unsetenv(kLogFileVariable);
    EXPECT_FALSE(SetLogFromEnvironment());
    ::setenv(kLogFileVariable, path.c_str(), 1);
    ASSERT_TRUE(SetLogFromEnvironment());
    WriteLog(4, "Thread 2A: POP3 Server Destroyed");
    CloseLog();
    WriteLog(3, "second");
    SetLogFile("");
    ::unsetenv(kLogFileVariable);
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
