#include "Option/UiText.h"

#include <cstdlib>

namespace {

TUiTranslator& Translator() {
    static TUiTranslator translator;
    return translator;
}

std::string& Language() {
    static std::string language = kLanguageChinese;
    return language;
}

}  // namespace

std::string ChooseUiLanguage(const std::string& setting,
                             const std::function<const char*(const char*)>& environment) {
    if (setting == kLanguageChinese || setting == kLanguageEnglish) return setting;
    // POSIX's order: LC_ALL overrides LC_MESSAGES, which overrides LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = environment(name);
        if (value == nullptr || *value == '\0') continue;
        return std::string(value).rfind("en", 0) == 0 ? kLanguageEnglish : kLanguageChinese;
    }
    return kLanguageChinese;
}

std::string ChooseUiLanguage(const std::string& setting) {
    return ChooseUiLanguage(setting, [](const char* name) { return std::getenv(name); });
}

const std::string& UiLanguage() {
    return Language();
}

void SetUiLanguage(const std::string& language) {
    Language() = language;
}

void SetUiTranslator(TUiTranslator translator) {
    Translator() = std::move(translator);
}

std::string UiText(const char* text) {
    if (text == nullptr) return std::string();
    return Translator() ? Translator()(text) : std::string(text);
}

std::string UiText(const std::string& text) {
    return UiText(text.c_str());
}
