// The log file's place and the file on Windows: folders and file made
// private to the user, appending, and the rename aside that caps it.
#include "platform/log_file.h"
// after the platform's header, whose ReplaceFile it would rename
#include <windows.h>
// these build on <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// <windows.h> names ReplaceFileW so; the one called here is the platform's.
#undef ReplaceFile

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The access list of path as SDDL.
std::string AccessList(const fs::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL acl = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return "";
    wchar_t* sddl = nullptr;
    std::string text;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
        text = fs::path(sddl).string();
        LocalFree(sddl);
    }
    LocalFree(descriptor);
    return text;
}

std::string MySid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
    std::string text = fs::path(sid).string();
    LocalFree(sid);
    return text;
}

class LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() /
                ("log-file-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST(LogPlace, StateHomeIsTheLocalApplicationData) {
    wchar_t value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(plat::StateHome(), fs::path(std::wstring(value, n)).string());
}

TEST_F(LogFile, FoldersAndFileArePrivateAndAppendedTo) {
    // the log's own way of naming its place: '/' after a Windows path
    const std::string dir = root_.string() + "/Larkpen/sub";
    ASSERT_TRUE(plat::MakePrivateFolders(dir));
    ASSERT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(plat::MakePrivateFolders(dir));  // there already
    const std::string path = dir + "/vazivod-ovida.log";
    std::ofstream(dir + "/plain", std::ios::binary) << "a file";
    EXPECT_FALSE(plat::MakePrivateFolders(dir + "/plain"));
    EXPECT_FALSE(plat::MakePrivateFolders(dir + "\\plain\\below"));

    uint64_t size = 99;
    std::FILE* file = plat::OpenPrivateAppend(path, size);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(size, 0u);
    std::fputs("one\n", file);
    std::fclose(file);
    file = plat::OpenPrivateAppend(path, size);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(size, 4u);  // LF alone: the size is the file's
    std::fputs("two\n", file);
    std::fclose(file);
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");

    // the user and the system, nobody else (wine keeps the list, but not its
    // "protected" mark, nor the inheritance marks on a file: not checked)
    const std::vector<std::string> expected = {"FA;;;SY", "FA;;;" + MySid()};
    for (const fs::path& made : {fs::path(root_ / "Larkpen"), fs::path(dir), fs::path(path)}) {
        const std::string acl = AccessList(made);
        SCOPED_TRACE(made.string() + ": " + acl);
        std::vector<std::string> grants;
        for (size_t at = acl.find("(A;"); at != std::string::npos; at = acl.find("(A;", at + 1)) {
            const size_t flagsEnd = acl.find(';', at + 3);
            grants.push_back(acl.substr(flagsEnd + 1, acl.find(')', at) - flagsEnd - 1));
        }
        std::sort(grants.begin(), grants.end());
        std::vector<std::string> want = expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(grants, want);
        EXPECT_EQ(acl.find("(D;"), std::string::npos);
    }
}

TEST_F(LogFile, ReplaceFileRenamesOverAnExistingFile) {
    ASSERT_TRUE(plat::MakePrivateFolders(root_.string()));
    const fs::path from = root_ / "vazivod-ovida.log";
    const fs::path to = root_ / "vazivod-ovida.log.1";
    std::ofstream(from, std::ios::binary) << "new";
    std::ofstream(to, std::ios::binary) << "old";
    ASSERT_TRUE(plat::ReplaceFile(from.string(), to.string()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(ReadFile(to), "new");
    EXPECT_FALSE(plat::ReplaceFile(from.string(), to.string()));  // nothing to rename
    EXPECT_EQ(ReadFile(to), "new");
}

}  // namespace
