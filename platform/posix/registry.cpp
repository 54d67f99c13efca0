// The backings of registry keys on a Linux desktop: a REGEDIT4 text file and
// a desktop entry in the autostart folder; the proxy environment is a key in
// memory. See registry.h.
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/registry_internal.h"

namespace plat {

namespace {

constexpr const char* kRootName = "HKEY_CURRENT_USER\\";
// A settings file is a few hundred bytes; anything far bigger is not ours.
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr mode_t kDirMode = 0700;
constexpr mode_t kSettingsFileMode = 0600;
constexpr mode_t kDesktopFileMode = 0644;
// A temporary file this old is left from a save that never finished (the
// process was killed); a save in progress holds its own for milliseconds.
constexpr time_t kStaleTemporarySeconds = 10;
// What mkostemp puts after the file's name and a dot.
constexpr size_t kTemporarySuffixLength = 6;

void Log(int level, const std::string& text) {
    RegistryLogLine(level, text);
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p with mode 0700 for the folders it creates.
bool MakeDirs(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (dir.empty() || dir == "/" || dir == ".") return false;
    if (!MakeDirs(ParentOf(dir))) return false;
    if (mkdir(dir.c_str(), kDirMode) == 0) return true;
    return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDir(const std::string& dir) {
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Why a file or folder that others could change must not be trusted: whoever
// may write the settings may point the bridge at a server of their own and
// collect the passwords mail clients send. Empty when it is ours alone, or
// root's (who may change anything anyway: a system service reads the file
// an administrator keeps in /etc).
std::string TrustProblem(const struct stat& st) {
    const uid_t me = geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "other users may write it (mode " + ModeText(st.st_mode) + ")";
    return "";
}

// The folder the file lives in, and, for a file behind a symbolic link, the
// folder of the file it points to: others who may write either could put a
// file of theirs in its place.
std::string FolderProblem(const std::string& path) {
    std::vector<std::string> folders{ParentOf(path)};
    if (char* real = realpath(path.c_str(), nullptr)) {
        folders.push_back(ParentOf(real));
        free(real);
    }
    for (const std::string& dir : folders) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0) continue;  // made later, with mode 0700
        std::string why = TrustProblem(st);
        if (!why.empty()) return "its folder " + dir + ": " + why;
    }
    return "";
}

enum class ReadResult { Ok, Missing, Failed, Untrusted };

// With `trust`, a file that others may write is not read: `problem` says why.
ReadResult ReadWholeFile(const std::string& path, std::string& out, bool trust = false,
                         std::string* problem = nullptr) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = err;
        return ReadResult::Failed;
    }
    // checked on the file opened, so a file swapped in after the check is
    // not the one read
    if (trust) {
        std::string why = TrustProblem(st);
        if (!why.empty()) {
            close(fd);
            if (problem) *problem = why;
            return ReadResult::Untrusted;
        }
    }
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() + static_cast<size_t>(n) > kMaxFileBytes) {
            int err = n < 0 ? errno : EFBIG;
            close(fd);
            errno = err;
            return ReadResult::Failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ReadResult::Ok;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces path with data so that a crash or a full disk leaves either the
// old file or the new one: a temporary file in the same folder, fsync, then
// rename over the old name, then fsync of the folder.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode,
                     const std::string& valueName) {
    std::string tmpl = path + ".XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);  // made with mode 0600
    if (fd < 0) {
        Log(3, "Registry: cannot create a temporary file beside " + path + ": " +
                   std::strerror(errno));
        return false;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
    int err = errno;
    ok = (close(fd) == 0) && ok;
    if (ok && RegistryWriteFails(valueName)) {
        ok = false;
        err = EIO;
    }
    if (ok && rename(tmpl.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmpl.c_str());
        Log(3, "Registry: cannot write " + path + ": " + std::strerror(err));
        return false;
    }
    int dfd = open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// True for the names WriteFileAtomic gives its temporary files: the file's
// own name, a dot and mkostemp's six letters and digits.
bool IsTemporaryName(const std::string& name, const std::string& base) {
    if (name.size() != base.size() + 1 + kTemporarySuffixLength ||
        name.compare(0, base.size(), base) != 0 || name[base.size()] != '.')
        return false;
    for (size_t i = base.size() + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// A save killed between writing its temporary file and the rename leaves
// that file behind; the next opening removes such files of ours, and only
// those: regular files of our own temporary names, not changed for a while.
void RemoveStaleTemporaries(const std::string& path) {
    std::string target = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        free(real);
    }
    const std::string dir = ParentOf(target);
    const std::string base = target.substr(target.find_last_of('/') + 1);
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) return;
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name, base)) continue;
        struct stat st {};
        if (fstatat(dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            now - st.st_mtime < kStaleTemporarySeconds)
            continue;
        if (unlinkat(dirfd(folder), name.c_str(), 0) == 0)
            Log(4,
                "Registry: removed " + dir + "/" + name + ", left by a save that never finished");
    }
    closedir(folder);
}

// ---------------------------------------------------------------------------
// A key kept in one REGEDIT4 file, rewritten whole on every change.
class FileKey : public RegistryKey {
  public:
    FileKey(std::string path, std::string section, std::vector<RegValue> values)
        : path_(std::move(path)), section_(std::move(section)), values_(std::move(values)) {}

    static std::unique_ptr<RegistryKey> Open(const std::string& path, const std::string& keyPath,
                                             bool canCreate, std::string* problem) {
        std::string section = kRootName + keyPath;
        std::string text;
        std::string why = FolderProblem(path);
        ReadResult result = ReadResult::Untrusted;
        if (why.empty()) result = ReadWholeFile(path, text, true, &why);
        switch (result) {
            case ReadResult::Ok:
                RemoveStaleTemporaries(path);
                return std::make_unique<FileKey>(path, section, ParseRegFile(text, section, path));
            case ReadResult::Failed:
                Log(3, "Registry: cannot read " + path + ": " + std::strerror(errno));
                return nullptr;
            case ReadResult::Untrusted:
                Log(3, "Registry: " + path + " is not used: " + why);
                if (problem) *problem = why;
                return nullptr;
            case ReadResult::Missing:
                break;
        }
        if (!canCreate) return nullptr;
        RemoveStaleTemporaries(path);
        if (!MakeDirs(ParentOf(path))) {
            Log(3, "Registry: cannot create the folder of " + path);
            return nullptr;
        }
        if (!WriteFileAtomic(path, FormatRegFile({}, section), kSettingsFileMode, "")) {
            return nullptr;
        }
        return std::make_unique<FileKey>(path, section, std::vector<RegValue>{});
    }

    RegType ValueType(const std::string& name) const override {
        const RegValue* v = FindRegValue(values_, name);
        return v ? v->Type : RegType::None;
    }
    bool WriteString(const std::string& name, const std::string& value) override {
        RegValue v{name, RegType::String, value, 0};
        return Put(v);
    }
    bool WriteDWord(const std::string& name, uint32_t value) override {
        RegValue v{name, RegType::DWord, std::string(), value};
        return Put(v);
    }
    bool DeleteValue(const std::string& name) override {
        std::vector<RegValue> next;
        for (const RegValue& v : values_) {
            if (!SameRegistryName(v.Name, name)) next.push_back(v);
        }
        if (next.size() == values_.size()) return true;
        return Commit(std::move(next), name);
    }

  protected:
    std::optional<RegValue> Get(const std::string& name) const override {
        const RegValue* v = FindRegValue(values_, name);
        if (!v) return std::nullopt;
        return *v;
    }

  private:
    bool Put(const RegValue& value) {
        std::vector<RegValue> next = values_;
        bool replaced = false;
        for (RegValue& v : next) {
            if (SameRegistryName(v.Name, value.Name)) {
                v = value;
                replaced = true;
            }
        }
        if (!replaced) next.push_back(value);
        return Commit(std::move(next), value.Name);
    }

    bool Commit(std::vector<RegValue> next, const std::string& name) {
        // a file kept elsewhere behind a symbolic link is replaced where it lives
        std::string target = path_;
        if (char* real = realpath(path_.c_str(), nullptr)) {
            target = real;
            free(real);
        }
        if (!MakeDirs(ParentOf(target))) return false;
        if (!WriteFileAtomic(target, FormatRegFile(next, section_), kSettingsFileMode, name)) {
            return false;
        }
        values_ = std::move(next);
        return true;
    }

    std::string path_;
    std::string section_;
    std::vector<RegValue> values_;
};

// ---------------------------------------------------------------------------
// An autostart key: its one value is a desktop entry.

// The Exec value of the [Desktop Entry] group, unquoted.
std::optional<std::string> DesktopEntryProgram(const std::string& text) {
    bool inGroup = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key != "Exec") continue;
        size_t v = eq + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return DesktopExecUnquote(line.substr(v));
    }
    return std::nullopt;
}

class AutostartKey : public RegistryKey {
  public:
    explicit AutostartKey(AutostartEntry entry) : entry_(std::move(entry)) {}

    RegType ValueType(const std::string& name) const override {
        if (!SameRegistryName(name, entry_.ValueName)) return RegType::None;
        struct stat st {};
        return stat(entry_.FilePath.c_str(), &st) == 0 ? RegType::String : RegType::None;
    }
    bool WriteString(const std::string& name, const std::string& value) override {
        if (!SameRegistryName(name, entry_.ValueName)) return false;
        if (!MakeDirs(ParentOf(entry_.FilePath))) return false;
        return WriteFileAtomic(entry_.FilePath, entry_.EntryText(value), kDesktopFileMode, name);
    }
    bool WriteDWord(const std::string&, uint32_t) override { return false; }
    bool DeleteValue(const std::string& name) override {
        if (!SameRegistryName(name, entry_.ValueName)) return true;
        if (RegistryWriteFails(name)) return false;
        return unlink(entry_.FilePath.c_str()) == 0 || errno == ENOENT;
    }

  protected:
    std::optional<RegValue> Get(const std::string& name) const override {
        if (!SameRegistryName(name, entry_.ValueName)) return std::nullopt;
        std::string text;
        if (ReadWholeFile(entry_.FilePath, text) != ReadResult::Ok) return std::nullopt;
        // an entry without a readable Exec line still exists, with no program
        return RegValue{entry_.ValueName, RegType::String, DesktopEntryProgram(text).value_or(""),
                        0};
    }

  private:
    AutostartEntry entry_;
};

std::vector<RegValue> EnvironmentProxyValues() {
    std::optional<std::string> proxy = EnvironmentProxyServer();
    if (!proxy) return {};
    std::vector<RegValue> values{RegValue{"ProxyEnable", RegType::DWord, std::string(), 1},
                                 RegValue{"ProxyServer", RegType::String, *proxy, 0}};
    if (std::optional<std::string> bypass = EnvironmentProxyBypass())
        values.push_back(RegValue{"ProxyOverride", RegType::String, *bypass, 0});
    return values;
}

}  // namespace

// ---------------------------------------------------------------------------

std::unique_ptr<RegistryKey> OpenRegistryFile(const std::string& filePath,
                                              const std::string& keyPath, bool canCreate,
                                              std::string* problem) {
    return FileKey::Open(filePath, keyPath, canCreate, problem);
}

std::unique_ptr<RegistryKey> OpenAutostartKey(AutostartEntry entry, bool canCreate) {
    std::string dir = ParentOf(entry.FilePath);
    if (!(canCreate ? MakeDirs(dir) : IsDir(dir))) return nullptr;
    return std::make_unique<AutostartKey>(std::move(entry));
}

std::unique_ptr<RegistryKey> OpenEnvironmentProxyKey() {
    return OpenMemoryKey(EnvironmentProxyValues());
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG base directory rules: a relative XDG_CONFIG_HOME is ignored
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "") + "/.config";
}

std::string AutostartFolder() {
    return ConfigHome() + "/autostart";
}

}  // namespace plat
