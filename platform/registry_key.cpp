// What every registry backing shares: typed reads, names compared without
// regard to case, keys held in memory, and the log and write-fault hooks.
#include <mutex>

#include "platform/registry.h"
#include "platform/registry_internal.h"

namespace plat {

namespace {

struct Hooks {
    std::mutex mutex;
    std::function<void(int, const std::string&)> log;
    std::function<bool(const std::string&)> writeFault;
};

Hooks& TheHooks() {
    static Hooks hooks;
    return hooks;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// A key held in memory (the proxy environment, tests' overrides), read-only.
class MemoryKey : public RegistryKey {
  public:
    explicit MemoryKey(std::vector<RegValue> values) : values_(std::move(values)) {}
    RegType ValueType(const std::string& name) const override {
        const RegValue* v = FindRegValue(values_, name);
        return v ? v->Type : RegType::None;
    }
    bool WriteString(const std::string&, const std::string&) override { return false; }
    bool WriteDWord(const std::string&, uint32_t) override { return false; }
    bool DeleteValue(const std::string& name) override { return !ValueExists(name); }

  protected:
    std::optional<RegValue> Get(const std::string& name) const override {
        const RegValue* v = FindRegValue(values_, name);
        if (!v) return std::nullopt;
        return *v;
    }

  private:
    std::vector<RegValue> values_;
};

}  // namespace

bool RegistryKey::ReadString(const std::string& name, std::string& out) const {
    std::optional<RegValue> v = Get(name);
    if (!v || v->Type != RegType::String) return false;
    out = v->Text;
    return true;
}

bool RegistryKey::ReadDWord(const std::string& name, uint32_t& out) const {
    std::optional<RegValue> v = Get(name);
    if (!v || v->Type != RegType::DWord) return false;
    out = v->Number;
    return true;
}

bool SameRegistryName(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

const RegValue* FindRegValue(const std::vector<RegValue>& values, const std::string& name) {
    for (const RegValue& v : values) {
        if (SameRegistryName(v.Name, name)) return &v;
    }
    return nullptr;
}

std::unique_ptr<RegistryKey> OpenMemoryKey(std::vector<RegValue> values) {
    return std::make_unique<MemoryKey>(std::move(values));
}

void RegistryLogLine(int level, const std::string& text) {
    std::function<void(int, const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lock(TheHooks().mutex);
        sink = TheHooks().log;
    }
    if (sink) sink(level, text);
}

bool RegistryWriteFails(const std::string& name) {
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    return TheHooks().writeFault && TheHooks().writeFault(name);
}

void SetRegistryLog(std::function<void(int, const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    TheHooks().log = std::move(sink);
}

void SetRegistryWriteFault(std::function<bool(const std::string&)> fails) {
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    TheHooks().writeFault = std::move(fails);
}

}  // namespace plat
