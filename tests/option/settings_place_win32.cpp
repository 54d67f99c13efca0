// The settings' place on Windows: the registry itself. What a test may
// change (the own key, the auto-run value, the system proxy) is set aside
// before it and put back after it, so the registry is as it was.
#include "platform/win32/wide.h"
#include "settings_fixture.h"
// after the program's headers: its macros would rename what they declare
#include <windows.h>

namespace {

struct SavedValue {
    std::wstring Key;
    std::wstring Name;
    bool Existed = false;
    DWORD Type = 0;
    std::vector<BYTE> Data;
};

struct SavedKey {
    bool Existed = false;
    std::vector<SavedValue> Values;
};

SavedKey gOwnKey;
// the own key's parents that did not exist before the test
std::vector<std::wstring> gMadeParents;
std::vector<SavedValue> gSingles;

SavedValue Save(const std::wstring& key, const std::wstring& name) {
    SavedValue v;
    v.Key = key;
    v.Name = name;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                     &v.Type, nullptr, &size) != ERROR_SUCCESS)
        return v;
    v.Data.assign(size, 0);
    v.Existed =
        RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                     &v.Type, v.Data.data(), &size) == ERROR_SUCCESS;
    v.Data.resize(size);
    return v;
}

void Put(const SavedValue& v) {
    if (v.Existed) {
        RegSetKeyValueW(HKEY_CURRENT_USER, v.Key.c_str(), v.Name.c_str(), v.Type, v.Data.data(),
                        static_cast<DWORD>(v.Data.size()));
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, v.Key.c_str(), v.Name.c_str());
    }
}

const std::wstring kOwnKey = plat::win32::Widen(kSettingsKey);
const std::wstring kSingleValues[][2] = {
    {plat::win32::Widen(kRunKey), plat::win32::Widen(kAutoRunValue)},
    {plat::win32::Widen(kInternetSettingsKey), L"ProxyEnable"},
    {plat::win32::Widen(kInternetSettingsKey), L"ProxyServer"},
    {plat::win32::Widen(kInternetSettingsKey), L"ProxyOverride"},
};

}  // namespace

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void PrepareSettingsPlace(const std::string&) {
    gOwnKey = SavedKey{};
    gMadeParents.clear();
    for (const wchar_t* parent : {L"Software\\Quorvin\\Larkpen", L"Software\\Quorvin"}) {
        if (!KeyExists(parent)) gMadeParents.push_back(parent);
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kOwnKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        gOwnKey.Existed = true;
        for (DWORD i = 0;; ++i) {
            wchar_t name[16384];
            DWORD length = 16384;
            if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            gOwnKey.Values.push_back(Save(kOwnKey, std::wstring(name, length)));
        }
        RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kOwnKey.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, kOwnKey.c_str());
    gSingles.clear();
    for (const auto& [keyPath, name] : kSingleValues) {
        gSingles.push_back(Save(keyPath, name));
        RegDeleteKeyValueW(HKEY_CURRENT_USER, keyPath.c_str(), name.c_str());
    }
}

void RestoreSettingsPlace() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kOwnKey.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, kOwnKey.c_str());
    if (gOwnKey.Existed) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kOwnKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr) == ERROR_SUCCESS)
            RegCloseKey(key);
        for (const SavedValue& v : gOwnKey.Values) Put(v);
    }
    for (const std::wstring& parent : gMadeParents)
        RegDeleteKeyW(HKEY_CURRENT_USER, parent.c_str());  // only when empty
    for (const SavedValue& v : gSingles) Put(v);
}

void StoreOwnText(const std::string& regFileText) {
    std::string section = "HKEY_CURRENT_USER\\";
    section += kSettingsKey;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kOwnKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    for (const plat::RegValue& v : plat::ParseRegFile(regFileText, section)) {
        const std::wstring name = plat::win32::Widen(v.Name);
        LONG rc = ERROR_SUCCESS;
        if (v.Type == plat::RegType::String) {
            const std::wstring text = plat::win32::Widen(v.Text);
            rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        } else if (v.Type == plat::RegType::DWord) {
            const DWORD number = v.Number;
            rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&number), sizeof number);
        } else {
            // "hex:01,00,...": the bytes, as REG_BINARY
            std::vector<BYTE> bytes;
            const std::string hex = v.Text.substr(v.Text.find(':') + 1);
            for (size_t i = 0; i + 1 < hex.size(); i += 3)
                bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
            rc = RegSetValueExW(key, name.c_str(), 0, REG_BINARY, bytes.data(),
                                static_cast<DWORD>(bytes.size()));
        }
        EXPECT_EQ(rc, ERROR_SUCCESS) << v.Name;
    }
    RegCloseKey(key);
}
