// The Qt faces' words in the user's language: the program's Chinese texts
// are the keys of one translation context, whose English is built from
// resources/translations/vazivod-ovida_en.ts into the program (":/translations").
#pragma once

#include <QString>
#include <string>

// The one context of the program's texts in the translation file.
inline constexpr const char* kUiTextContext = "vazivod";

// The text (UTF-8) in the installed language; a text without a translation
// (a user name, a text already translated) comes back as it is.
QString TrUi(const char* text);
QString TrUi(const std::string& text);

// Installs the language chosen by the setting `Language` and the desktop
// (ChooseUiLanguage): the translation for the Qt faces (before or after the
// QApplication is made), UiText's translator for the logic, and the help
// folder's language. Chinese removes any translation. Returns the language
// installed: Chinese when the English translation cannot be loaded.
std::string InstallUiLanguage(const std::string& setting);
