// The words the user reads, in the user's language, without a toolkit. The
// program's own texts are Chinese and stay its default; a face that carries
// translations (the Qt one) installs a translator at its start, and the logic
// passes every text it shows or fills through UiText. Until then, and in the
// Windows face, UiText gives the text as it is.
#pragma once

#include <functional>
#include <string>

// The value of the setting `Language`: empty follows the desktop.
inline constexpr const char* kLanguageChinese = "zh_CN";
inline constexpr const char* kLanguageEnglish = "en";

// The choices of the Options' 其它 page, in the order shown, with the value
// each stores.
struct TLanguageChoice {
    const char* Value;
    const char* Label;
};
inline constexpr TLanguageChoice kLanguageChoices[] = {
    {"", "跟随系统"},
    {kLanguageChinese, "中文"},
    {kLanguageEnglish, "English"},
};
inline constexpr const char* kLanguageLabel = "界面语言(&L):";

// The language to show: `setting` when it names one, else the desktop's
// (the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty):
// English when that starts with "en", Chinese otherwise. `environment`
// answers a variable's value, nullptr when it is not set.
std::string ChooseUiLanguage(const std::string& setting,
                             const std::function<const char*(const char*)>& environment);
// The same with the process's own environment.
std::string ChooseUiLanguage(const std::string& setting);

// The language installed: kLanguageChinese until a face says otherwise.
const std::string& UiLanguage();
void SetUiLanguage(const std::string& language);

// The translator: the text (UTF-8) in the installed language, or the text
// itself when there is none for it. An empty function restores the identity.
// It may be called from any thread; install it before the service starts.
using TUiTranslator = std::function<std::string(const char* text)>;
void SetUiTranslator(TUiTranslator translator);
std::string UiText(const char* text);
std::string UiText(const std::string& text);
