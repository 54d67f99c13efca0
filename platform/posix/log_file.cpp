/*
 * Creates log folders and files for the owner alone, giving modes 0700 and 0600 just at the moment
 * of creation. Whatever exists already is used with the mode it has.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace plat {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

}  // namespace

bool MakePrivateFolders(const std::string& dir) {
    struct stat st {};
    if (dir.empty()) return false;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = dir.rfind('/');
    // For /a/b/c the parent /a/b is made first; the recursion ends at a folder that exists.
    if (slash != std::string::npos && slash > 0 && !MakePrivateFolders(dir.substr(0, slash)))
        return false;
    if (::mkdir(dir.c_str(), kDirMode) == 0) return true;
    // Another process may have made the folder since the first stat, which serves just as well.
    return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StateHome() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // a relative XDG_STATE_HOME is ignored, as the base-directory rules say
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state";
}

std::FILE* OpenPrivateAppend(const std::string& path, uint64_t& size) {
    size = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) == 0) size = static_cast<uint64_t>(st.st_size);
    std::FILE* file = ::fdopen(fd, "a");
    // Without a stream to own it, the descriptor is still ours to close.
    if (file == nullptr) ::close(fd);
    return file;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace plat
