// The log file on Windows: in the user's local application data, made
// readable by the user (and the system) alone.
#include "platform/log_file.h"

#include <windows.h>
// these build on <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include "platform/win32/wide.h"

// <windows.h> names ReplaceFileW so; the one here is the platform's.
#undef ReplaceFile

namespace plat {

namespace {

std::wstring Wide(const std::string& path) {
    return win32::Widen(path);
}

std::string Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2) return std::string();
    return win32::Narrow(value, length);
}

// A security descriptor whose access list, not inherited from the folder,
// grants the current user and the system everything and nobody else
// anything: what mode 0600 and 0700 are on Linux. Made once; null when the
// user's identity cannot be had, and the folder's inherited list applies
// (in %LOCALAPPDATA% that, too, is the user's, the system's and the
// administrators' alone).
PSECURITY_DESCRIPTOR PrivateDescriptor() {
    static const PSECURITY_DESCRIPTOR descriptor = []() -> PSECURITY_DESCRIPTOR {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
        alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD size = 0;
        const bool known = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
        CloseHandle(token);
        if (!known) return nullptr;
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid))
            return nullptr;
        // P: protected, nothing inherited; OICI: what is made inside a
        // folder starts with the same list
        const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")(A;OICI;FA;;;SY)";
        LocalFree(sid);
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &made, nullptr))
            return nullptr;
        return made;  // kept for the life of the process
    }();
    return descriptor;
}

SECURITY_ATTRIBUTES* PrivateAttributes(SECURITY_ATTRIBUTES& attributes) {
    PSECURITY_DESCRIPTOR descriptor = PrivateDescriptor();
    if (descriptor == nullptr) return nullptr;
    attributes = SECURITY_ATTRIBUTES{sizeof attributes, descriptor, FALSE};
    return &attributes;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string StateHome() {
    std::string home = Environment(L"LOCALAPPDATA");
    if (!home.empty()) return home;
    home = Environment(L"USERPROFILE");
    return home.empty() ? std::string() : home + "\\AppData\\Local";
}

std::FILE* OpenPrivateAppend(const std::string& path, uint64_t& size) {
    size = 0;
    SECURITY_ATTRIBUTES attributes;
    // append-only access: every write lands at the end; others may read the
    // file (a viewer) and rename it while it is open
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    PrivateAttributes(attributes), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER length{};
    if (GetFileSizeEx(file, &length)) size = static_cast<uint64_t>(length.QuadPart);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    // binary: lines end in LF alone, and the size the log keeps is the file's
    std::FILE* stream = _fdopen(fd, "ab");
    if (stream == nullptr) _close(fd);
    return stream;
}

bool MakePrivateFolders(const std::string& dir) {
    if (dir.empty()) return false;
    const std::wstring path = Wide(dir);
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return IsFolder(path);
    // '/' and '\' both separate; a drive ("C:") or share root ends the climb
    const size_t slash = dir.find_last_of("/\\");
    if (slash != std::string::npos && slash > 0 && dir[slash - 1] != ':' &&
        !MakePrivateFolders(dir.substr(0, slash)))
        return false;
    SECURITY_ATTRIBUTES attributes;
    if (CreateDirectoryW(path.c_str(), PrivateAttributes(attributes))) return true;
    return GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(path);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace plat
