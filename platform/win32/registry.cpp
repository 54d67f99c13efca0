// Registry keys on Windows: the user's own keys under HKEY_CURRENT_USER,
// through the wide-character registry calls. See registry.h.
#include "platform/registry.h"

#include <windows.h>

#include <cstring>

#include "platform/registry_internal.h"
#include "platform/win32/wide.h"

namespace plat {

namespace {

constexpr const char* kRootName = "HKEY_CURRENT_USER\\";

// "error 5 (Access is denied)": the number first, the system's text after it.
std::string ErrorText(LONG code) {
    std::string text = "error " + std::to_string(code);
    wchar_t* message = nullptr;
    // ALLOCATE_BUFFER has the system allocate the text and store its address in message, hence the
    // cast of a pointer to a pointer and the LocalFree below. IGNORE_INSERTS leaves marks such as
    // %1 alone, since no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (message != nullptr) {
        std::string said = win32::Narrow(message, length);
        LocalFree(message);
        // System texts usually end in a full stop and a line break: "Access is denied.\r\n" is cut
        // to "Access is denied" so that it fits inside the parentheses.
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' ||
                                 said.back() == '.'))
            said.pop_back();
        if (!said.empty()) text += " (" + said + ")";
    }
    return text;
}

// Owns the open key handle and closes it in the destructor; copying is deleted because two owners
// would close the same handle twice. Writes go through Set, reads through Get and Decode, and
// refused system calls on a writable key are logged by Failed.
class UserKey : public RegistryKey {
  public:
    UserKey(HKEY key, std::string path, bool writable)
        : key_(key), path_(std::move(path)), writable_(writable) {}
    ~UserKey() override { RegCloseKey(key_); }
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;

    // With no data buffer the call yields just type and size; TypeOf needs the size too, to tell a
    // proper REG_DWORD from a malformed one.
    RegType ValueType(const std::string& name) const override {
        DWORD type = 0;
        DWORD size = 0;
        const LONG rc =
            RegQueryValueExW(key_, win32::Widen(name).c_str(), nullptr, &type, nullptr, &size);
        return rc == ERROR_SUCCESS ? TypeOf(type, size) : RegType::None;
    }

    bool WriteString(const std::string& name, const std::string& value) override {
        const std::wstring text = win32::Widen(value);
        // the stored length counts the terminating NUL
        return Set(name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }

    bool WriteDWord(const std::string& name, uint32_t value) override {
        const DWORD number = value;
        return Set(name, REG_DWORD, &number, sizeof number);
    }

    bool DeleteValue(const std::string& name) override {
        // Nothing is removed through a read-only key, so the call succeeds only if the value is
        // already absent.
        if (!writable_) return !ValueExists(name);
        if (RegistryWriteFails(name)) return Failed("remove", name, ERROR_WRITE_FAULT);
        const LONG rc = RegDeleteValueW(key_, win32::Widen(name).c_str());
        // A missing value counts as removed, so deleting the same name twice succeeds both times.
        if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return true;
        return Failed("remove", name, rc);
    }

  protected:
    // The first pass has no buffer and learns the size, the second reads. For an 8-byte value,
    // data grows to 8 bytes and is then filled; had the value grown to 12 meanwhile,
    // ERROR_MORE_DATA brings the new size and the third pass reads it. If that is too small again,
    // the result is nullopt.
    std::optional<RegValue> Get(const std::string& name) const override {
        const std::wstring wideName = win32::Widen(name);
        std::string data;
        DWORD type = 0;
        // the value may grow between asking its size and reading it
        for (int attempt = 0; attempt < 3; ++attempt) {
            DWORD size = static_cast<DWORD>(data.size());
            const LONG rc = RegQueryValueExW(
                key_, wideName.c_str(), nullptr, &type,
                data.empty() ? nullptr : reinterpret_cast<BYTE*>(data.data()), &size);
            // Success without a buffer is only the size query, unless the size is 0: then the
            // value is empty and there is nothing left to read.
            if (rc == ERROR_SUCCESS && (!data.empty() || size == 0)) {
                // The value may also have shrunk since its size was asked; the surplus bytes must
                // not reach Decode.
                data.resize(size);
                return Decode(name, type, data);
            }
            if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return std::nullopt;
            data.assign(size, '\0');
        }
        return std::nullopt;
    }

  private:
    // A REG_DWORD of another length than four bytes is not a number.
    static RegType TypeOf(DWORD type, size_t size) {
        if (type == REG_SZ) return RegType::String;
        if (type == REG_DWORD && size == sizeof(DWORD)) return RegType::DWord;
        return RegType::Other;
    }

    static RegValue Decode(const std::string& name, DWORD type, const std::string& data) {
        // A value of type Other keeps its name and type, with empty text and the number 0.
        RegValue v{name, TypeOf(type, data.size()), std::string(), 0};
        if (v.Type == RegType::String) {
            // stored with or without its NUL, or (written by others) with
            // an odd length: the whole characters before the first NUL
            std::wstring text(data.size() / sizeof(wchar_t), L'\0');
            // Copies whole characters only: of 7 stored bytes, 6 make three characters and the
            // last is dropped.
            memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
            const size_t nul = text.find(L'\0');
            if (nul != std::wstring::npos) text.resize(nul);
            v.Text = win32::Narrow(text);
        } else if (v.Type == RegType::DWord) {
            DWORD number = 0;
            // TypeOf has let only four-byte data through as DWord, so the copy stays within data.
            memcpy(&number, data.data(), sizeof number);
            v.Number = number;
        }
        return v;
    }

    bool Set(const std::string& name, DWORD type, const void* data, size_t size) {
        // A read-only key refuses without a log line, unlike the failures below.
        if (!writable_) return false;
        if (RegistryWriteFails(name)) return Failed("set", name, ERROR_WRITE_FAULT);
        const LONG rc = RegSetValueExW(key_, win32::Widen(name).c_str(), 0, type,
                                       static_cast<const BYTE*>(data), static_cast<DWORD>(size));
        return rc == ERROR_SUCCESS || Failed("set", name, rc);
    }

    // Always returns false, so callers can log and report failure in one expression.
    bool Failed(const char* what, const std::string& name, LONG rc) const {
        RegistryLogLine(3, std::string("Registry: cannot ") + what + " '" + name + "' in " +
                               kRootName + path_ + ": " + ErrorText(rc));
        return false;
    }

    HKEY key_;
    std::string path_;
    bool writable_;
};

}  // namespace

std::unique_ptr<RegistryKey> OpenUserKey(const std::string& keyPath, bool canCreate,
                                         bool writable) {
    const std::wstring path = win32::Widen(keyPath);
    const REGSAM access = writable ? KEY_READ | KEY_WRITE : KEY_READ;
    HKEY key = nullptr;
    LONG rc = ERROR_SUCCESS;
    if (canCreate) {
        // Opens the key if it exists and creates it otherwise; either counts as success.
        rc = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             access, nullptr, &key, nullptr);
    } else {
        rc = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key);
    }
    if (rc != ERROR_SUCCESS) {
        // When only opening, a missing key is an ordinary answer: null without a log line.
        if (canCreate || rc != ERROR_FILE_NOT_FOUND)
            RegistryLogLine(3, std::string("Registry: cannot ") +
                                   (canCreate ? "open or create " : "open ") + kRootName + keyPath +
                                   ": " + ErrorText(rc));
        return nullptr;
    }
    // From here the UserKey closes the handle.
    return std::make_unique<UserKey>(key, keyPath, writable);
}

}  // namespace plat
