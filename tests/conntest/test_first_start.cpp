// The tray program's first start on a display: with a fresh home the Options
// open on the server page with the URL focused and the line that asks for
// it (photographed into <build>/screenshots); OK saves the settings, after
// which no start is a first one. A home whose settings name the URL opens
// nothing.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Option/FirstStart.h"
#include "Option/OptionLogic.h"
#include "Option/OptionSheet.h"
#include "Option/OptionSheetPrompter.h"
#include "Option/Settings.h"

namespace {

// Records the boxes; nobody clicks.
class TQuietPrompter : public TPrompter {
  public:
    bool AskOkCancel(QWidget*, const QString& text, const QString&) override {
        Log << text;
        return false;
    }
    void Warn(QWidget*, const QString& text, const QString&) override { Log << text; }
    void ErrorWithHelp(QWidget*, const QString& text, const QString&,
                       const std::function<void()>&) override {
        Log << text;
    }
    void Error(QWidget*, const QString& text, const QString&, bool) override { Log << text; }
    bool OfferWithHelp(QWidget*, const QString& text, const QString&, const QString&,
                       const std::function<void()>&) override {
        Log << text;
        return false;
    }
    bool AskPassword(QWidget*, const QString& text, const QString&, QString&) override {
        Log << text;
        return false;
    }
    QStringList Log;
};

struct TSeen {
    bool Shown = false;
    int Page = -1;
    QString Focus;
    QString Note;
};

// Waits for the modal sheet, notes what it shows, photographs it, types url
// and presses OK.
void AnswerSheet(TSeen& seen, const QString& url) {
    QTimer::singleShot(0, [&seen, url] {
        auto* sheet = qobject_cast<TOptionSheet*>(QApplication::activeModalWidget());
        if (sheet == nullptr) {
            AnswerSheet(seen, url);  // not up yet: look again on the next turn
            return;
        }
        if (!QTest::qWaitForWindowExposed(sheet)) return;
        QTest::qWait(50);
        seen.Shown = true;
        seen.Page = sheet->Tabs()->currentIndex();
        if (QWidget* focus = QApplication::focusWidget()) seen.Focus = focus->objectName();
        if (auto* note = sheet->findChild<QLabel*>(QStringLiteral("serverNote"));
            note != nullptr && note->isVisible())
            seen.Note = note->text();
        const QString shots = QStringLiteral(SCREENSHOT_DIR);
        QDir().mkpath(shots);
        sheet->grab().save(shots + "/first-start.png");
        sheet->findChild<QLineEdit*>(QStringLiteral("serverEdit"))->setText(url);
        sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
}

}  // namespace

class FirstStartTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir home_;

    QString SettingsFile() const { return home_.path() + "/Quorvin/Larkpen/PellamSetting.reg"; }

  private slots:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", home_.path().toUtf8()); }

    void freshHomeAsksForTheUrl() {
        QVERIFY(!QFile::exists(SettingsFile()));
        LoadSettings();
        QVERIFY(IsFirstStart());
        TQuietPrompter prompter;
        TSeen seen;
        const QString url = QStringLiteral("https://mail.example.test/svcs/hotmail/httpmail.asp");
        AnswerSheet(seen, url);
        QVERIFY(ShowFirstStartOptions(nullptr, prompter));
        QVERIFY(seen.Shown);
        QCOMPARE(seen.Page, int(kServerPageIndex));
        QCOMPARE(seen.Focus, QStringLiteral("serverEdit"));
        QCOMPARE(seen.Note, QString::fromUtf8(option_text::kFirstStartNote));
        QVERIFY(prompter.Log.isEmpty());
        // Saved: the next start finds the URL and asks nothing.
        QFile file(SettingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(("\"HttpServer\"=\"" + url + "\"").toUtf8()));
        LoadSettings();
        QVERIFY(!IsFirstStart());
        QVERIFY(!ShowFirstStartOptions(nullptr, prompter));
    }

    void settingsWithTheUrlOpenNothing() {
        QDir().mkpath(home_.path() + "/Quorvin/Larkpen");
        QFile file(SettingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]"
            "\r\n\"HttpServer\"=\"http://127.0.0.1:9/svcs/hotmail/httpmail.asp\"\r\n");
        file.close();
        LoadSettings();
        QVERIFY(!IsFirstStart());
        TQuietPrompter prompter;
        QVERIFY(!ShowFirstStartOptions(nullptr, prompter));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // An ordinary Options sheet has no such line.
    void noNoteOtherwise() {
        TQuietPrompter prompter;
        TOptionSheet sheet(nullptr, kServerPageIndex, prompter);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QVERIFY(!sheet.findChild<QLabel*>(QStringLiteral("serverNote"))->isVisible());
    }
};

QTEST_MAIN(FirstStartTest)
#include "test_first_start.moc"
