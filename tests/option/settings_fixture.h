// A fresh place for the settings and no system proxy per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Option/RegistryKeys.h"
#include "Option/Settings.h"
#include "ZSocket/ZSocket.h"
#include "platform/registry.h"
#include "tests/common/LogCapture.h"

namespace fs = std::filesystem;

// The system's part (settings_place_posix.cpp, settings_place_win32.cpp).
// Each test starts with no settings, no auto-run entry and no system proxy:
// on Linux in the folder `config` (XDG_CONFIG_HOME) with no proxy variables,
// on Windows in the registry itself, whose keys are put back afterwards.
void PrepareSettingsPlace(const std::string& config);
void RestoreSettingsPlace();
// The own key holding the values of a REGEDIT4 text, stored as a user would
// (the file itself; on Windows each value through the registry).
void StoreOwnText(const std::string& regFileText);

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() /
                ("option-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        ASSERT_TRUE(fs::create_directories(root_));
        config_ = (root_ / "config").string();
        PrepareSettingsPlace(config_);
        log_.emplace();
        // a record far from the defaults, so a load must set every field
        THttpServerSetting junk{"junk", true, "junk", 7,    7,      true,   true,  7,
                                7,      7,    7,      true, "junk", "junk", "junk"};
        StoreSettings(junk);
        TakeSettingsFailure();
    }

    void TearDown() override {
        log_.reset();
        SetRegistryKeyOverride(kInternetSettingsKey, std::nullopt);
        plat::SetRegistryWriteFault({});
        RestoreSettingsPlace();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string OwnFile() const { return SettingsFilePath(); }

    void WriteOwnFile(const std::string& text) {
        fs::create_directories(fs::path(OwnFile()).parent_path());
        std::ofstream(OwnFile(), std::ios::binary) << text;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The own key holding the given value lines.
    void StoreOwnValues(const std::vector<std::string>& lines) { StoreOwnText(RegFile(lines)); }

    // The own file with the given value lines under the usual head.
    static std::string RegFile(const std::vector<std::string>& lines) {
        std::string text =
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\n";
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }

    static unsigned ModeOf(const std::string& path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return 0xFFFF;
        return st.st_mode & 07777;
    }

    THttpServerSetting Loaded() {
        LoadSettings();
        return *CurrentSettings();
    }

    size_t LogLinesAtLevel3() const { return log_->CountAtLevel(3); }

    bool LogHas(const std::string& part) const { return log_->ContainsPart(part); }

    fs::path root_;
    std::string config_;
    std::optional<testutil::TLogCapture> log_;
};

inline void PrintTo(const THttpServerSetting& s, std::ostream* os) {
    *os << "{" << s.HttpServer << ", " << s.UseProxy << ", '" << s.ProxyServer << "', "
        << s.ProxyPort << ", " << s.POP3Port << ", " << s.CheckUnreadOnly << ", " << s.AutoStart
        << ", " << s.WindowLeft << ", " << s.WindowTop << ", " << s.WindowWidth << ", "
        << s.WindowHeight << ", " << s.AllowRemote << ", '" << s.TrustedCAFile << "', SMTP "
        << s.SMTPPort << "}";
}
