// The English face: the choice of language, every program text through the
// built translation, the logic's composed texts, and the main window, the
// Options pages and the help in English; the Chinese face under an English
// desktop when the setting asks for it.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QXmlStreamReader>
#include <map>

#include "Option/ConnectionTestDialog.h"
#include "Option/FirstStart.h"
#include "Option/Help.h"
#include "Option/HelpWindow.h"
#include "Option/OptionLogic.h"
#include "Option/OptionSheet.h"
#include "Option/Settings.h"
#include "Option/UiText.h"
#include "Option/UiTranslation.h"
#include "POP3SO/ConnectionTest.h"
#include "POP3SO/LoginFailureText.h"
#include "POP3SO/MainWindow.h"
#include "SMTP/SmtpText.h"
#include "app/DisplayCheck.h"
#include "app/ListenFailure.h"
#include "app/MainForm.h"
#include "app/MainFormLogic.h"
#include "platform/platform.h"
#include "tests/app/Fakes.h"

namespace {

// The build passes the source folder in. The translation file and the help pages are read from
// there, to be compared with what the program shows.
const QString kSourceDir = QStringLiteral(VAZIVOD_SOURCE_DIR);

// Chinese characters and full-width punctuation.
bool HasChinese(const QString& text) {
    // The first range has punctuation such as the full stop U+3002, the second the ideographs, the
    // third full-width forms such as the exclamation mark U+FF01. The last matters because a
    // translator may replace all the words and still leave a full-width mark behind. The
    // expression is static so that it is compiled once for the many calls.
    static const QRegularExpression chinese(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(chinese);
}

// The messages of the translation file: source -> translation. A text no
// source has any more (marked vanished by tools/translations.py update) is
// left out, as lrelease leaves it out of the program.
std::map<QString, QString> TsMessages() {
    // Entries are keyed by the source text alone, without its context, so if the same source
    // occurs twice the later translation stays.
    QFile file(kSourceDir + QStringLiteral("/resources/translations/vazivod-ovida_en.ts"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("no translation file");
    QXmlStreamReader xml(&file);
    std::map<QString, QString> messages;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        // readElementText() moves on to the closing tag, whose name is still "source", so the next
        // check skips to the next element. The text is kept in the variable until the message's
        // translation follows.
        if (xml.name() == QLatin1String("source")) source = xml.readElementText();
        if (xml.name() != QLatin1String("translation")) continue;
        // The attribute has to be read before readElementText(), which leaves the start tag where
        // the attributes are available.
        const bool vanished =
            xml.attributes().value(QLatin1String("type")) == QLatin1String("vanished");
        const QString translation = xml.readElementText();
        if (!vanished) messages[source] = translation;
    }
    // atEnd() is also true after a parse error, so the loop ends quietly on a damaged file.
    // Without this check the test would go on with only part of the messages.
    if (xml.hasError()) qFatal("translation file: %s", qPrintable(xml.errorString()));
    return messages;
}

// Every text a widget tree shows: titles, labels, buttons, boxes, tabs.
QStringList ShownTexts(QWidget* root) {
    // findChildren searches the whole tree and includes hidden widgets, so pages that are not in
    // front are covered too. QAbstractButton takes in push buttons, check boxes and radio buttons
    // alike. Combo box entries and tab titles are not child labels and are read by index.
    QStringList texts{root->windowTitle()};
    for (auto* w : root->findChildren<QLabel*>()) texts << w->text();
    for (auto* w : root->findChildren<QAbstractButton*>()) texts << w->text() << w->toolTip();
    for (auto* w : root->findChildren<QGroupBox*>()) texts << w->title();
    for (auto* w : root->findChildren<QComboBox*>())
        for (int i = 0; i < w->count(); ++i) texts << w->itemText(i);
    for (auto* w : root->findChildren<QTabWidget*>())
        for (int i = 0; i < w->count(); ++i) texts << w->tabText(i);
    return texts;
}

// A port of 127.0.0.1 where nothing listens.
uint16_t ClosedPort() {
    // Binding to port 0 lets the system pick a free port, which LocalPort() then reads back. The
    // socket is never put into listening, so a connection to that port is refused.
    const plat::SocketHandle socket = plat::OpenTcpSocket();
    plat::BindSocket(socket, plat::ParseIPv4("127.0.0.1"), 0);
    const uint16_t port = plat::LocalPort(socket);
    plat::CloseSocketHandle(socket);
    return port;
}

// Imitates getenv(): a variable that is absent gives a null pointer, one that is present but empty
// gives "". The tables below need that difference, as in the case with an empty LC_ALL.
const char* Env(const std::map<std::string, const char*>& vars, const char* name) {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second;
}

}  // namespace

// The installed language and the current settings are shared by the whole process. Each test
// therefore installs the language it needs before it builds a window or asks for a text, and
// init() and cleanup() put both back around it.
class EnglishTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir config_;
    // Only the address counts: &a_ identifies a session to the fake service, the logic and the
    // main window.
    int a_ = 0;

  private slots:
    void initTestCase() {
        QVERIFY(config_.isValid());
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        // The replacement ignores its arguments and starts nothing, so no test launches a program
        // through it.
        SetHelpStarter([](const std::vector<std::string>&) {});
    }
    void init() { StoreSettings(DefaultSettings()); }
    void cleanup() {
        // A check that fails returns from the test at once, before helpInEnglish reaches its own
        // delete. cleanup() runs even then and keeps the window from being carried into the next
        // test.
        if (THelpWindow* help = CurrentHelpWindow()) delete help;
        InstallUiLanguage(kLanguageChinese);
    }

    // The cases fix the order of precedence. A setting of zh_CN or en wins outright; with any
    // other setting the first non-empty value of LC_ALL, LC_MESSAGES and LANG decides. English
    // needs a value such as "en" or "en_US.UTF-8"; "C.UTF-8" and no value at all give Chinese.
    // With LC_ALL empty and LANG "en_US.UTF-8", the empty one is passed over and the result is
    // English.
    void languageChoiceTable() {
        using Vars = std::map<std::string, const char*>;
        const struct {
            const char* name;
            const char* setting;
            Vars env;
            const char* shown;
        } cases[] = {
            {"nothing set", "", {}, kLanguageChinese},
            {"LANG English", "", {{"LANG", "en_US.UTF-8"}}, kLanguageEnglish},
            {"LANG bare en", "", {{"LANG", "en"}}, kLanguageEnglish},
            {"LANG Chinese", "", {{"LANG", "zh_CN.UTF-8"}}, kLanguageChinese},
            {"LANG C", "", {{"LANG", "C.UTF-8"}}, kLanguageChinese},
            {"LC_MESSAGES over LANG",
             "",
             {{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}},
             kLanguageEnglish},
            {"LC_ALL over both",
             "",
             {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}, {"LC_ALL", "zh_TW.UTF-8"}},
             kLanguageChinese},
            {"empty LC_ALL does not count",
             "",
             {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}},
             kLanguageEnglish},
            {"setting zh_CN under English", "zh_CN", {{"LANG", "en_US.UTF-8"}}, kLanguageChinese},
            {"setting en under Chinese", "en", {{"LANG", "zh_CN.UTF-8"}}, kLanguageEnglish},
            {"unknown setting follows", "fr", {{"LANG", "en_US.UTF-8"}}, kLanguageEnglish},
        };
        for (const auto& c : cases) {
            const Vars& env = c.env;
            const std::string shown =
                ChooseUiLanguage(c.setting, [&env](const char* name) { return Env(env, name); });
            // The case's name is the failure message, since the line number is the same for all
            // rows.
            QVERIFY2(shown == c.shown, c.name);
        }
    }

    // One non-empty variable is enough, and naming a Qt platform counts even without a display, as
    // "offscreen" does. Variables that are set but empty count as absent.
    void displayNamedTable() {
        using Vars = std::map<std::string, const char*>;
        const struct {
            Vars env;
            bool named;
        } cases[] = {
            {{}, false},
            {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
            {{{"DISPLAY", ":0"}}, true},
            {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
            {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        };
        for (const auto& c : cases) {
            const Vars& env = c.env;
            QCOMPARE(DisplayNamed([&env](const char* name) { return Env(env, name); }), c.named);
        }
    }

    // The .qm built into the program holds every finished message of the
    // .ts (tools/translations.py check keeps the .ts complete).
    void everyMessageTranslatesThroughTheBuiltTranslation() {
        // Without an installed translation TrUi() would hand the sources back unchanged, so the
        // language in effect is checked before the loop.
        QCOMPARE(InstallUiLanguage(kLanguageEnglish), std::string(kLanguageEnglish));
        const std::map<QString, QString> messages = TsMessages();
        // Guards the loop below: with an empty or nearly empty map it would pass without having
        // checked much.
        QVERIFY(messages.size() > 100);
        for (const auto& [source, translation] : messages) {
            QVERIFY2(!translation.isEmpty(), qPrintable(source));
            QCOMPARE(TrUi(source.toStdString()), translation);
            QVERIFY2(!HasChinese(translation), qPrintable(translation));
        }
        // Text without a translation comes back as it is.
        QCOMPARE(TrUi("bob@hotmail.com"), QStringLiteral("bob@hotmail.com"));
        QCOMPARE(TrUi(std::string("未知的文字")), QString::fromUtf8("未知的文字"));
    }

    void composedTextsInEnglish() {
        InstallUiLanguage(kLanguageEnglish);
        // The format itself is translated and the argument put in afterwards, so "x" appears
        // unchanged in both languages. The same call in chineseFaceUnderEnglishDesktopWhenSet
        // gives the Chinese form.
        QCOMPARE(FillText(kFailedStatusFormat, {"x"}), std::string("Failed: x"));
        // The expected words show that error 10048 is taken as a port already in use. The line
        // break in the text is part of what is compared.
        QCOMPARE(TrayListenFailureText(10048, 110),
                 std::string("Port 110 is already in use. Please see the help\r\nand set a new "
                             "port in the Options dialog."));
        QCOMPARE(TraySwitchPortButtonText(), std::string("&Change to port 1110"));
        const TLoginFailureText failed = LoginFailureText(
            TLoginFault(TLoginFailure::HostNotFound, "", 0, "mail.example.test"), "bob");
        // One fault yields two texts: Words names the host and gives advice, while Reply states
        // only the kind of failure.
        QCOMPARE(failed.Words, std::string("Host mail.example.test not found: check the spelling "
                                           "of the server address and the network"));
        QCOMPARE(failed.Reply, std::string("Mail server connection failed: host not found"));
        // rfind() with position 0 can match only at the very start, so this is a prefix test. The
        // version after it is left open and a new release does not break the test.
        QCOMPARE(AboutVersionLine().rfind("Version ", 0), size_t{0});
        // The headless service's texts stay as they were: it installs nothing.
        InstallUiLanguage(kLanguageChinese);
        // The same call gave English a moment ago. Texts must be looked up at each call and not
        // kept from the first one, or the switch of language would not show here.
        QCOMPARE(TraySwitchPortButtonText(), std::string("改用1110端口(&C)"));
        QCOMPARE(LoginFailureText(TLoginFault(TLoginFailure::HostNotFound, "", 0, "h"), "b").Words,
                 std::string("找不到主机 h: 检查服务器地址的拼写和网络"));
    }

    // What the main window's logic and the Options' logic compose, with the
    // English translator installed, as the faces show it.
    void logicTextsInEnglish() {
        InstallUiLanguage(kLanguageEnglish);
        TFakeService service;
        TMainFormLogic logic(service);
        // A fixed clock makes the tooltip predictable: of 09:07:42 it shows "Last failure 09:07".
        logic.SetLocalTimeSource([] { return std::string("2026-12-19 09:07:42"); });
        service.Count = 0;
        // Taken while the service counts no connection, so the plain question is expected. The
        // count is raised to 2 only further down, for the stop and restart questions.
        const std::string closeQuits = logic.CloseQuitsQuestion();
        service.Error = 10048;
        const std::string listenCaption = logic.ListenFailed().Caption;
        logic.StartServiceUI();
        service.Listening = 1110;
        service.SmtpListening = 1025;
        service.Count = 2;
        const int failed = logic.AddRow(&a_, "127.0.0.1");
        service.UserNames[&a_] = "bob";
        const std::string reason = LoginFailureText(TLoginFailure::BadCredentials, "bob").Words;
        logic.FailRow(&a_, reason);
        const TFailureNotice notice = logic.NoticeFailure(failed, false);
        QVERIFY(notice.Show);
        const TLoginFault noInbox(TLoginFailure::NoInbox, "folder list", 207);
        // The initialisers call the logic right here, with ports 1110 and 1025, two connections
        // and one failed row in place. The table therefore has to come after all of that setup.
        const struct {
            const char* name;
            std::string shown;
            std::string english;
        } cases[] = {
            {"stop question", logic.StopQuestion(),
             "2 connection(s) still open; stopping the service closes them. Really stop?"},
            {"restart question", logic.RestartQuestion(),
             "The port settings have changed. 2 connection(s) are open; restarting the service "
             "closes them.\r\nRestart the service now?"},
            {"status bar with SMTP", logic.PortAndCountText(),
             "Port: 1110  SMTP: 1025    Connections: 2"},
            {"tooltip with SMTP and the failure", logic.TrayTooltip(),
             "Larkpen-Vazivod Ovida\nService started, port 1110, SMTP 1025, 2 connection(s)"
             "\nLast failure 09:07: Wrong user name or password"},
            {"notification title", notice.Title, "Connection failed"},
            {"notification body", notice.Body, "bob (127.0.0.1): Wrong user name or password"},
            {"close without a tray", closeQuits,
             "There is no system tray, so closing the window exits the program. Really exit?"},
            {"listen failure caption", listenCaption, "Error"},
            {"connection test success", ConnectionTestSuccessText(3),
             "Connected: the log-in and the inbox are fine (3 message(s) in the inbox)"},
            {"connection test failure",
             ConnectionTestFailureText(TConnectionTestStep::FolderList, noInbox, "bob"),
             "Connection test failed (reading the folder list): The mail server's answer has no "
             "inbox: check that the HTTPMail server address points to an HTTPMail gateway"},
            {"CA file missing", CAFileWarning(TCAFileCheck::Missing, "/nowhere/ca.pem"),
             "The trusted CA certificate file cannot be found: /nowhere/ca.pem"},
            {"CA file without a certificate",
             CAFileWarning(TCAFileCheck::NoCertificate, "/tmp/x.pem"),
             "The trusted CA certificate file holds no certificate in PEM form "
             "(-----BEGIN CERTIFICATE-----): /tmp/x.pem"},
        };
        for (const auto& c : cases) {
            // The message carries the case's name and the text really shown, because QVERIFY2 by
            // itself prints neither of the compared strings.
            QVERIFY2(c.shown == c.english,
                     qPrintable(QString::fromUtf8(c.name) + QStringLiteral(": ") +
                                QString::fromStdString(c.shown)));
        }
        logic.RemoveRow(&a_);
    }

    void mainWindowInEnglish() {
        // The language goes in before the form is built, since the menu, toolbar and column texts
        // are read straight after construction.
        InstallUiLanguage(kLanguageEnglish);
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        QCOMPARE(form.MenuAction(kCmdStart)->text(), QStringLiteral("&Start service"));
        QCOMPARE(form.MenuAction(kCmdExit)->text(), QStringLiteral("E&xit"));
        QCOMPARE(form.ToolbarAction(kCmdOptions)->toolTip(), QStringLiteral("Options"));
        QTreeWidget* list = form.ConnectionList();
        QCOMPARE(list->headerItem()->text(0), QStringLiteral("Client IP"));
        QCOMPARE(list->headerItem()->text(2), QStringLiteral("Status"));
        QVERIFY2(!HasChinese(form.StatusText()), qPrintable(form.StatusText()));
        for (QAction* action : form.findChildren<QAction*>())
            QVERIFY2(!HasChinese(action->text()), qPrintable(action->text()));

        // A session's status arrives in the program's own words and shows in English.
        form.HandleMessage(kMsgSessionAdded, reinterpret_cast<plat::WParam>(&a_),
                           reinterpret_cast<plat::LParam>("127.0.0.1"));
        // Kept in a named variable so that the pointer passed as the second parameter stays valid
        // throughout the call.
        const std::string status = "正在收取邮件...";
        form.HandleMessage(kMsgSessionStatus, reinterpret_cast<plat::WParam>(&a_),
                           reinterpret_cast<plat::LParam>(status.c_str()));
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Receiving mail..."));
        form.HandleMessage(kMsgSessionStatus, reinterpret_cast<plat::WParam>(&a_),
                           reinterpret_cast<plat::LParam>(smtptext::kStatusLoggedIn));
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Logged in. Waiting for mail..."));
        form.HandleMessage(kMsgSessionRemoved, reinterpret_cast<plat::WParam>(&a_), 0);

        // Stop with sessions live asks first, in English; No keeps it running.
        form.Command(kCmdStart);
        // Shows that the service really was started. Otherwise the zero stops at the end could
        // simply mean there was nothing to stop.
        QCOMPARE(service.Starts, 1);
        service.Count = 2;
        // The fake prompter declines, so the stop command has to end after the question.
        prompter.Answer = false;
        form.Command(kCmdStop);
        QCOMPARE(prompter.Log, QStringList{QStringLiteral(
                                   "ask|Confirm|2 connection(s) still open; stopping the service "
                                   "closes them. Really stop?")});
        QCOMPARE(service.Stops, 0);
    }

    void optionsPagesInEnglish() {
        InstallUiLanguage(kLanguageEnglish);
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        auto* tabs = sheet.findChild<QTabWidget*>();
        QVERIFY(tabs != nullptr);
        // Turns to each page once before the texts are gathered, so that whatever a page sets up
        // when it is shown is included.
        for (int i = 0; i < tabs->count(); ++i) tabs->setCurrentIndex(i);
        QCOMPARE(sheet.windowTitle(), QStringLiteral("Larkpen-Vazivod Ovida: Options"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("Other"));
        const QStringList texts = ShownTexts(&sheet);
        // A known English text must be present first, because a list without the pages' texts
        // would pass the loop below unnoticed.
        QVERIFY(texts.contains(QStringLiteral("Use a pro&xy server")));
        for (const QString& text : texts) QVERIFY2(!HasChinese(text), qPrintable(text));
        // The port page's SMTP field, the server page's test and chooser.
        for (const char* english :
             {"&SMTP port (sending mail)",
              "(Default: 25; 0: no sending)  Where port 25 needs administrator rights, 1025 is "
              "used instead.",
              "Test connection", "Browse..."})
            QVERIFY2(texts.contains(QString::fromUtf8(english)), english);

        // The entries' order matters, since the tests choose and check by index: 0 follows the
        // desktop and belongs to the default settings, 1 is Chinese, 2 is English.
        auto* language = sheet.findChild<QComboBox*>(QStringLiteral("languageCombo"));
        QVERIFY(language != nullptr);
        QCOMPARE(language->count(), 3);
        QCOMPARE(language->itemText(0), QStringLiteral("Follow the desktop"));
        QCOMPARE(language->itemText(1), QStringLiteral("Chinese"));
        QCOMPARE(language->itemText(2), QStringLiteral("English"));
        QCOMPARE(language->currentIndex(), 0);
        language->setCurrentIndex(2);
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->Language, std::string(kLanguageEnglish));
        // It is saved and read back.
        SaveSettings();
        // An empty string means that saving reported no failure.
        QCOMPARE(TakeSettingsFailure(), std::string());
        // Puts the defaults back in memory, so that the English found after LoadSettings() can
        // only come from the saved file.
        StoreSettings(DefaultSettings());
        LoadSettings();
        QCOMPARE(CurrentSettings()->Language, std::string(kLanguageEnglish));
    }

    // The refusals on OK speak English too: the SMTP port's own warning, and
    // the CA file's, which names the file.
    void refusalsInEnglish() {
        InstallUiLanguage(kLanguageEnglish);
        const QString missing = config_.filePath(QStringLiteral("no-such-ca.pem"));
        // Each row opens its page, types one bad value and expects one warning. 70000 is above
        // 65535, whereas 0 would be allowed for SMTP and means no sending.
        const struct {
            int page;
            const char* edit;
            QString typed;
            QString warning;
        } cases[] = {
            {kPortPageIndex, "smtpPortEdit", QStringLiteral("70000"),
             QStringLiteral("warn|Warning|Please choose an SMTP port number between 0 and 65535! "
                            "(0: no sending)")},
            {kServerPageIndex, "trustedCAFileEdit", missing,
             QStringLiteral("warn|Warning|The trusted CA certificate file cannot be found: ") +
                 missing},
        };
        for (const auto& c : cases) {
            // A new prompter and sheet for each row, so the log holds this row's warning alone and
            // the bad value of the row before is gone.
            TFakePrompter prompter;
            TOptionSheet sheet(nullptr, c.page, prompter);
            auto* edit = sheet.findChild<QLineEdit*>(QLatin1String(c.edit));
            QVERIFY2(edit != nullptr, c.edit);
            edit->setText(c.typed);
            QVERIFY(!sheet.ApplyPages());
            QCOMPARE(prompter.Log, QStringList{c.warning});
        }
    }

    // The server page's connection test: its dialog in English, and the
    // outcome for a port where nothing listens.
    void connectionTestDialogInEnglish() {
        InstallUiLanguage(kLanguageEnglish);
        THttpServerSetting s = DefaultSettings();
        // A closed local port gives an outcome without any mail server, and a quick one: the
        // connection is refused at once instead of timing out.
        s.HttpServer =
            "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/svcs/hotmail/httpmail.asp";
        TConnectionTestDialog dialog(nullptr, s);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Test connection"));
        const QStringList texts = ShownTexts(&dialog);
        // These texts are looked for one by one because the loop after them only shows that no
        // Chinese is left, not that the right words are there.
        for (const char* english :
             {"&User name:", "Pass&word:", "Star&t test", "Close",
              "Logs in once with the server address, proxy server and CA certificate file on the "
              "page (not yet saved), and reads the inbox. The user name and password are used for "
              "this test only and are not saved."})
            QVERIFY2(texts.contains(QString::fromUtf8(english)), english);
        for (const QString& text : texts) QVERIFY2(!HasChinese(text), qPrintable(text));

        dialog.findChild<QLineEdit*>(QStringLiteral("testUserEdit"))
            ->setText(QStringLiteral("bob"));
        dialog.findChild<QLineEdit*>(QStringLiteral("testPasswordEdit"))
            ->setText(QStringLiteral("secret"));
        dialog.Start();
        // Events are processed during the wait, so the outcome can arrive. 20 seconds is only the
        // upper limit.
        QVERIFY(QTest::qWaitFor([&] { return !dialog.Running(); }, 20000));
        // The refused connection is reported under the log-in step, the first one that needs the
        // server.
        QCOMPARE(
            dialog.findChild<QLabel*>(QStringLiteral("testResultLabel"))->text(),
            QStringLiteral("Connection test failed (log-in): Cannot connect to the mail server "
                           "(connection refused): check the HTTPMail server address"));
    }

    // The first start's sheet: the note above the URL in English.
    void firstStartNoteInEnglish() {
        InstallUiLanguage(kLanguageEnglish);
        // A folder of its own is needed because config_ may already hold the settings file saved
        // by optionsPagesInEnglish, and then this would not be a first start.
        QTemporaryDir fresh;
        QVERIFY(fresh.isValid());
        const QByteArray home = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", fresh.path().toUtf8());
        LoadSettings();
        QVERIFY(IsFirstStart());
        QString note;
        // ShowFirstStartOptions() returns only after the modal sheet is closed, so the answer has
        // to be queued before the call. It looks again every 10 ms until the sheet is the active
        // modal widget.
        std::function<void()> answer = [&] {
            auto* sheet = qobject_cast<TOptionSheet*>(QApplication::activeModalWidget());
            if (sheet == nullptr) {
                QTimer::singleShot(10, answer);  // not up yet
                return;
            }
            if (auto* label = sheet->findChild<QLabel*>(QStringLiteral("serverNote")))
                note = label->text();
            // The sheet is left with Cancel and the call must still return true: the result says
            // that the Options were opened, not that they were accepted.
            sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        };
        QTimer::singleShot(0, answer);
        TFakePrompter prompter;
        const bool shown = ShowFirstStartOptions(nullptr, prompter);
        // Put back before the checks that follow, since a failing one returns at once and later
        // tests would go on using the temporary folder.
        qputenv("XDG_CONFIG_HOME", home);
        QVERIFY(shown);
        QCOMPARE(note, QStringLiteral("Please set the HTTPMail server address first: the "
                                      "program's default address no longer answers. Then press "
                                      "\"Test connection\" to check it, and \"OK\"."));
    }

    void languageSettingShownAndKept() {
        THttpServerSetting s = DefaultSettings();
        s.Language = kLanguageChinese;
        StoreSettings(s);
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, kOtherPageIndex, prompter);
        auto* language = sheet.findChild<QComboBox*>(QStringLiteral("languageCombo"));
        // The other direction of the check in optionsPagesInEnglish: a stored language has to
        // select its entry when the sheet opens, and OK without a change must keep it.
        QCOMPARE(language->currentIndex(), 1);
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->Language, std::string(kLanguageChinese));
        // Following the desktop is stored as an empty string, the value for which
        // ChooseUiLanguage() turns to the environment. The same sheet can be applied a second
        // time.
        language->setCurrentIndex(0);
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->Language, std::string());
    }

    void chineseFaceUnderEnglishDesktopWhenSet() {
        const QByteArray lang = qgetenv("LANG");
        qputenv("LANG", "en_US.UTF-8");
        // Both variables take precedence over LANG, so a value from the surrounding environment
        // would decide instead of the one set above.
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        // The empty setting follows the desktop and gives English. This shows that the Chinese on
        // the next line comes from the setting and not from the environment.
        QCOMPARE(InstallUiLanguage(""), std::string(kLanguageEnglish));
        QCOMPARE(InstallUiLanguage(kLanguageChinese), std::string(kLanguageChinese));
        TFakePrompter prompter;
        {
            TOptionSheet sheet(nullptr, 0, prompter);
            QCOMPARE(sheet.windowTitle(), QString::fromUtf8("Larkpen-Vazivod Ovida: 选项"));
        }
        TFakeService service;
        TMainForm form(service, prompter);
        QCOMPARE(form.MenuAction(kCmdStart)->text(), QString::fromUtf8("启动服务(&S)"));
        QCOMPARE(FillText(kFailedStatusFormat, {"x"}), std::string("失败: x"));
        qputenv("LANG", lang);
    }

    void helpInEnglish() {
        // The Chinese pages lie in the help folder itself and the English ones in its "en"
        // subfolder. As the folder is compared by its ending, "/help" in the second row also rules
        // out "/help/en".
        const struct {
            const char* language;
            const char* folder;
            const char* window;
            const char* page;
        } cases[] = {
            {kLanguageEnglish, "/help/en", "Larkpen-Vazivod Ovida Help", "Port settings"},
            {kLanguageChinese, "/help", "Larkpen-Vazivod Ovida 帮助", "端口设置"},
        };
        for (const auto& c : cases) {
            // The language has to be installed first, because the help folder, the window title
            // and the page all depend on it.
            InstallUiLanguage(c.language);
            const QString folder = QString::fromStdString(HelpFolder(HelpExecutablePath()));
            QVERIFY2(folder.endsWith(QLatin1String(c.folder)), qPrintable(folder));
            ShowHelp(kPortHelpPage);
            THelpWindow* window = CurrentHelpWindow();
            QVERIFY(window != nullptr);
            QCOMPARE(window->windowTitle(), QString::fromUtf8(c.window));
            auto* text = window->findChild<QTextBrowser*>(QStringLiteral("helpText"));
            QCOMPARE(text->documentTitle(), QString::fromUtf8(c.page));
            // Deleted so that the next row gets a window built in its own language.
            delete window;
        }
    }

    // Each Chinese page has its English one, with no Chinese in it and no
    // link to a page that is not there.
    void englishHelpPagesMirrorTheChinese() {
        const QDir chinese(kSourceDir + QStringLiteral("/resources/help"));
        const QDir english(chinese.filePath(QStringLiteral("en")));
        const QStringList pages = chinese.entryList(QDir::Files);
        // Two missing or empty folders would compare as equal, so one page is required by name
        // first.
        QVERIFY(pages.contains(QStringLiteral("index.htm")));
        // QDir::Files leaves the "en" subfolder out of the Chinese list, and both lists come
        // sorted by name, so they can be compared directly.
        QCOMPARE(english.entryList(QDir::Files), pages);
        // Captures the target up to a quote or "#": "port.htm#smtp" gives "port.htm", while a link
        // within the page such as "#top" does not match at all, since at least one character must
        // come before the mark.
        static const QRegularExpression link(QStringLiteral("href=\"([^\"#]+)"));
        for (const QString& page : pages) {
            QFile file(english.filePath(page));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString html = QString::fromUtf8(file.readAll());
            QVERIFY2(!HasChinese(html), qPrintable(page));
            for (auto m = link.globalMatch(html); m.hasNext();) {
                const QString target = m.next().captured(1);
                // A colon means a scheme such as "https:" or "mailto:", which names no file in the
                // folder.
                if (target.contains(QLatin1Char(':'))) continue;  // out of the help
                // Targets are resolved against the English folder, as a browser would from the
                // page itself. A page that exists only in Chinese therefore fails here.
                QVERIFY2(english.exists(target), qPrintable(page + QStringLiteral(": ") + target));
            }
        }
    }
};

// The tests build real windows, so this main() creates a QApplication, and the display or Qt
// platform has to be available when it starts.
QTEST_MAIN(EnglishTest)
#include "test_english.moc"
