#include "Option/UiTranslation.h"

#include <QCoreApplication>
#include <QTranslator>

#include "Option/UiText.h"

namespace {

constexpr const char* kEnglishFile = ":/translations/vazivod-ovida_en.qm";

QTranslator& Translator() {
    static QTranslator translator;
    return translator;
}

bool& Loaded() {
    static bool loaded = false;
    return loaded;
}

// Looked up in our translator directly, not through the application: the
// words are needed before the QApplication exists (the no-display message)
// and on the workers' threads (a failed log-in's words).
QString Translate(const char* text) {
    if (Loaded()) {
        const QString shown = Translator().translate(kUiTextContext, text);
        if (!shown.isEmpty()) return shown;
    }
    return QString::fromUtf8(text);
}

}  // namespace

QString TrUi(const char* text) {
    return text != nullptr ? Translate(text) : QString();
}

QString TrUi(const std::string& text) {
    return Translate(text.c_str());
}

std::string InstallUiLanguage(const std::string& setting) {
    std::string language = ChooseUiLanguage(setting);
    if (Loaded()) {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::removeTranslator(&Translator());
        Loaded() = false;
    }
    if (language == kLanguageEnglish) {
        Loaded() = Translator().load(QString::fromLatin1(kEnglishFile));
        if (!Loaded()) language = kLanguageChinese;
    }
    if (Loaded() && QCoreApplication::instance() != nullptr)
        QCoreApplication::installTranslator(&Translator());
    SetUiLanguage(language);
    if (Loaded()) {
        SetUiTranslator([](const char* text) { return Translate(text).toStdString(); });
    } else {
        SetUiTranslator({});
    }
    return language;
}
