// The system's registry under HKEY_CURRENT_USER, in a key of each test's
// own that is removed again, checked through the registry calls themselves.
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace {

using plat::RegType;

class UserKey : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        path_ =
            "Software\\VazivodOvidaTests\\key-" + std::to_string(rd()) + "-" + std::to_string(rd());
        plat::SetRegistryLog([this](int level, const std::string& text) {
            if (level == 3) failures_.push_back(text);
        });
    }
    void TearDown() override {
        plat::SetRegistryLog({});
        plat::SetRegistryWriteFault({});
        RegDeleteTreeW(HKEY_CURRENT_USER, plat::win32::Widen(path_).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\VazivodOvidaTests");  // when empty
    }

    // The value as the registry holds it: its type and bytes.
    bool Raw(const std::string& name, DWORD& type, std::vector<BYTE>& data) const {
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, plat::win32::Widen(path_).c_str(),
                         plat::win32::Widen(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                         nullptr, &size) != ERROR_SUCCESS)
            return false;
        data.assign(size, 0);
        return RegGetValueW(HKEY_CURRENT_USER, plat::win32::Widen(path_).c_str(),
                            plat::win32::Widen(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                            data.data(), &size) == ERROR_SUCCESS;
    }
    void SetRaw(const std::string& name, DWORD type, const void* data, size_t size) {
        ASSERT_EQ(
            RegSetKeyValueW(HKEY_CURRENT_USER, plat::win32::Widen(path_).c_str(),
                            plat::win32::Widen(name).c_str(), type, data, static_cast<DWORD>(size)),
            ERROR_SUCCESS);
    }

    std::string path_;
    std::vector<std::string> failures_;
};

TEST_F(UserKey, ValuesRoundTripThroughTheRegistry) {
    EXPECT_EQ(plat::OpenUserKey(path_, false), nullptr);  // not there yet
    EXPECT_TRUE(failures_.empty()) << "a missing key is no failure";

    auto key = plat::OpenUserKey(path_, true);
    ASSERT_NE(key, nullptr);
    const std::string text = "Grüße, 中文 \"quoted\" C:\\path";
    ASSERT_TRUE(key->WriteString("Greeting", text));
    ASSERT_TRUE(key->WriteDWord("Count", 0xFFFFFFFBu));
    ASSERT_TRUE(key->WriteString("Empty", ""));

    // REG_SZ in UTF-16 with its NUL; REG_DWORD of four bytes
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(Raw("greeting", type, data));
    EXPECT_EQ(type, DWORD(REG_SZ));
    const std::wstring wide = plat::win32::Widen(text);
    ASSERT_EQ(data.size(), (wide.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(data.data()), wide.size()), wide);
    ASSERT_TRUE(Raw("Count", type, data));
    EXPECT_EQ(type, DWORD(REG_DWORD));
    ASSERT_EQ(data.size(), 4u);

    // a second opening reads them back; names match in any case
    auto again = plat::OpenUserKey(path_, false);
    ASSERT_NE(again, nullptr);
    std::string back;
    uint32_t number = 0;
    EXPECT_EQ(again->ValueType("GREETING"), RegType::String);
    EXPECT_TRUE(again->ReadString("GREETING", back));
    EXPECT_EQ(back, text);
    EXPECT_TRUE(again->ReadDWord("count", number));
    EXPECT_EQ(number, 0xFFFFFFFBu);
    EXPECT_TRUE(again->ReadString("Empty", back));
    EXPECT_EQ(back, "");
    EXPECT_FALSE(again->ReadDWord("Greeting", number));  // of another type
    EXPECT_FALSE(again->ReadString("Count", back));
    EXPECT_EQ(again->ValueType("Missing"), RegType::None);
    EXPECT_FALSE(again->ReadString("Missing", back));

    EXPECT_TRUE(again->DeleteValue("greeting"));
    EXPECT_FALSE(key->ValueExists("Greeting"));
    EXPECT_FALSE(Raw("Greeting", type, data));
    EXPECT_TRUE(again->DeleteValue("Greeting"));  // gone already: still true
    EXPECT_TRUE(failures_.empty());
}

TEST_F(UserKey, ValuesWrittenByOthersReadAsTheirType) {
    ASSERT_NE(plat::OpenUserKey(path_, true), nullptr);
    const wchar_t unterminated[] = {L'a', L'b', L'c'};
    SetRaw("NoNul", REG_SZ, unterminated, sizeof unterminated);
    const wchar_t expand[] = L"%TEMP%\\x";
    SetRaw("Expand", REG_EXPAND_SZ, expand, sizeof expand);
    const BYTE bytes[] = {1, 0, 0, 0};
    SetRaw("Binary", REG_BINARY, bytes, sizeof bytes);
    SetRaw("Short", REG_DWORD, bytes, 3);

    auto key = plat::OpenUserKey(path_, false);
    ASSERT_NE(key, nullptr);
    std::string text;
    uint32_t number = 0;
    EXPECT_TRUE(key->ReadString("NoNul", text));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(key->ValueType("Expand"), RegType::Other);
    EXPECT_EQ(key->ValueType("Binary"), RegType::Other);
    EXPECT_FALSE(key->ReadDWord("Binary", number));
    EXPECT_EQ(key->ValueType("Short"), RegType::Other);
    EXPECT_FALSE(key->ReadDWord("Short", number));
}

TEST_F(UserKey, ReadOnlyKeyRefusesWrites) {
    ASSERT_NE(plat::OpenUserKey(path_, true), nullptr);
    const DWORD seven = 7;
    SetRaw("Kept", REG_DWORD, &seven, sizeof seven);
    auto key = plat::OpenUserKey(path_, false, false);
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->WriteDWord("Kept", 8));
    EXPECT_FALSE(key->WriteString("New", "x"));
    EXPECT_FALSE(key->DeleteValue("Kept"));
    EXPECT_TRUE(key->DeleteValue("Missing"));
    uint32_t number = 0;
    EXPECT_TRUE(key->ReadDWord("Kept", number));
    EXPECT_EQ(number, 7u);
    EXPECT_FALSE(key->ValueExists("New"));
}

TEST_F(UserKey, FailedWritesAreLoggedWithTheErrorNumber) {
    auto key = plat::OpenUserKey(path_, true);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->WriteDWord("Count", 1));
    plat::SetRegistryWriteFault([](const std::string& name) { return name == "Count"; });
    EXPECT_FALSE(key->WriteDWord("Count", 2));
    EXPECT_FALSE(key->DeleteValue("Count"));
    EXPECT_TRUE(key->WriteString("Other", "written"));  // only the named value fails
    plat::SetRegistryWriteFault({});
    uint32_t number = 0;
    EXPECT_TRUE(key->ReadDWord("Count", number));
    EXPECT_EQ(number, 1u);  // unchanged
    ASSERT_EQ(failures_.size(), 2u);
    const std::string where = "'Count' in HKEY_CURRENT_USER\\" + path_ + ": error 29";
    EXPECT_EQ(failures_[0].rfind("Registry: cannot set " + where, 0), 0u) << failures_[0];
    EXPECT_EQ(failures_[1].rfind("Registry: cannot remove " + where, 0), 0u) << failures_[1];

    // a key the registry refuses: a name part longer than it allows
    failures_.clear();
    EXPECT_EQ(plat::OpenUserKey(path_ + "\\" + std::string(300, 'k'), true), nullptr);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_NE(failures_[0].find("Registry: cannot open or create HKEY_CURRENT_USER\\" + path_),
              std::string::npos)
        << failures_[0];
    EXPECT_NE(failures_[0].find(": error "), std::string::npos) << failures_[0];
}

}  // namespace
