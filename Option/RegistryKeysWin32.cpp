// The program's registry keys on Windows: the registry's own. See
// RegistryKeys.h.
#include "Option/RegistryKeys.h"

namespace {

// The Run key, whose value for this program holds its path in quotes: the
// system takes an unquoted path with blanks ("C:\Program Files\...") word
// by word and could start another program. A Windows path holds no quote.
class TRunKey : public plat::RegistryKey {
  public:
    explicit TRunKey(std::unique_ptr<plat::RegistryKey> key) : Key(std::move(key)) {}

    plat::RegType ValueType(const std::string& name) const override { return Key->ValueType(name); }
    bool WriteString(const std::string& name, const std::string& value) override {
        return Key->WriteString(name, IsOurs(name) ? "\"" + value + "\"" : value);
    }
    bool WriteDWord(const std::string& name, uint32_t value) override {
        return Key->WriteDWord(name, value);
    }
    bool DeleteValue(const std::string& name) override { return Key->DeleteValue(name); }

  protected:
    std::optional<plat::RegValue> Get(const std::string& name) const override {
        plat::RegValue v{name, Key->ValueType(name), std::string(), 0};
        if (v.Type == plat::RegType::None) return std::nullopt;
        if (v.Type == plat::RegType::DWord) Key->ReadDWord(name, v.Number);
        if (v.Type != plat::RegType::String || !Key->ReadString(name, v.Text)) return v;
        // the program of a quoted command line; one written unquoted by hand
        // is taken whole
        if (IsOurs(name) && v.Text.size() >= 2 && v.Text.front() == '"') {
            const size_t close = v.Text.find('"', 1);
            if (close != std::string::npos) v.Text = v.Text.substr(1, close - 1);
        }
        return v;
    }

  private:
    static bool IsOurs(const std::string& name) {
        return plat::SameRegistryName(name, kAutoRunValue);
    }

    std::unique_ptr<plat::RegistryKey> Key;
};

}  // namespace

std::unique_ptr<plat::RegistryKey> OpenSystemRegistryKey(const std::string& path, bool canCreate,
                                                         std::string*) {
    if (plat::SameRegistryName(path, kSettingsKey)) return plat::OpenUserKey(path, canCreate);
    if (plat::SameRegistryName(path, kRunKey)) {
        std::unique_ptr<plat::RegistryKey> run = plat::OpenUserKey(path, canCreate);
        if (!run) return nullptr;
        return std::make_unique<TRunKey>(std::move(run));
    }
    // the system's proxy is the user's to set, never ours
    if (plat::SameRegistryName(path, kInternetSettingsKey))
        return plat::OpenUserKey(path, false, false);
    return nullptr;
}

std::string SettingsPlace() {
    return std::string("settings key HKEY_CURRENT_USER\\") + kSettingsKey;
}
