// The Options sheet: the checks of the port page and the server page, the
// order in which pages write the record, and the sheet-open flag.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include "Fakes.h"
#include "Option/Help.h"
#include "Option/HelpWindow.h"
#include "Option/OptionSheet.h"
#include "Option/RegistryKeys.h"
#include "Option/Settings.h"

namespace {

// Whole log entry expected when the POP3 or the proxy port is refused. Tests compare the
// prompter's log with a list of just this string, so a second prompt, or different wording, fails
// them too. The SMTP port has its own text, because 0 is allowed there.
const QString kWarning = QString::fromUtf8("warn|警告|端口请选择一个1到65535之间的数字！");

// Finds a child of the sheet by object name and type. A miss ends the whole run through qFatal
// instead of returning null, so callers use the result unchecked; renaming a control in the sheet
// means renaming it here as well.
template <typename T>
T* Control(QWidget* sheet, const char* name) {
    T* control = sheet->findChild<T*>(QLatin1String(name));
    if (control == nullptr) qFatal("no control %s", name);
    return control;
}

// Record that the tests start from: the defaults with four fields changed. A refused edit is
// recognised by the old number still being there, 1110 for POP3 and 3128 for the proxy. UseProxy
// keeps its default, and serverPageTable relies on that being off.
THttpServerSetting Base() {
    THttpServerSetting s = DefaultSettings();
    s.HttpServer = "http://mail.example.test/svcs/hotmail/httpmail.asp";
    s.ProxyServer = "old-proxy";
    s.ProxyPort = 3128;
    s.POP3Port = 1110;
    return s;
}

}  // namespace

// Qt Test runs initTestCase once, then init before each test slot. The settings record, the help
// starter and the environment belong to the process, not to a test, so what one slot changes there
// reaches the next unless it is set again.
class OptionsTest : public QObject {
    Q_OBJECT

  private:
    // A member, so that the directory outlives the single tests: it is XDG_CONFIG_HOME for the run
    // and also holds the PEM file of trustedCAFileShowsAndApplies. It is removed with the test
    // object.
    QTemporaryDir config_;

  private slots:
    // Runs before any settings are stored or saved, so the environment already points at the
    // temporary directory by then. The starter that does nothing keeps a help request from
    // launching a real program.
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        SetHelpStarter([](const std::vector<std::string>&) {});
    }
    // Gives each test slot a known record, so a slot may leave its changes behind. It does not run
    // between the rows of a table inside one slot, which is why those loops store a record
    // themselves.
    void init() { StoreSettings(Base()); }

    // Blanks around the number are dropped, the rest must be plain ASCII digits read as decimal,
    // and the value must fit 32 bits: 4294967295 passes, 4294967296 gives 0. Since 0 is also the
    // answer for "" and "abc", the value alone does not tell a typed 0 from junk.
    void readUnsignedTable() {
        const struct {
            const char* text;
            uint32_t value;
        } cases[] = {{"110", 110},      {" 25 ", 25},  {"", 0},    {"abc", 0},
                     {"12ab", 0},       {"-5", 0},     {"+5", 0},  {"4294967295", 4294967295u},
                     {"4294967296", 0}, {"00080", 80}, {"１２", 0}};
        for (const auto& c : cases) {
            QCOMPARE(ReadUnsigned(QString::fromUtf8(c.text)), c.value);
        }
    }

    // Covers both ends of the range 1 to 65535 and the first value beyond each. In the refused
    // rows the expected port is 1110 from Base, so a refusal must leave the stored port alone.
    void portPageTable() {
        const struct {
            const char* text;
            bool accepted;
            int32_t port;
        } cases[] = {{"110", true, 110},   {"1", true, 1},         {"65535", true, 65535},
                     {"0", false, 1110},   {"65536", false, 1110}, {"-1", false, 1110},
                     {"pop", false, 1110}, {"", false, 1110}};
        for (const auto& c : cases) {
            // An accepted row changes the record. Without storing Base again, the sheet after the
            // "110" row would open with 110 and the check for "1110" would fail.
            StoreSettings(Base());
            TFakePrompter prompter;
            TOptionSheet sheet(nullptr, 0, prompter);
            QLineEdit* port = Control<QLineEdit>(&sheet, "portEdit");
            QCOMPARE(port->text(), QStringLiteral("1110"));
            port->setText(QString::fromUtf8(c.text));
            // ApplyPages is called directly, without running the dialog, so no event loop is
            // needed and the fake prompter's log takes the place of a message box.
            QCOMPARE(sheet.ApplyPages(), c.accepted);
            QCOMPARE(CurrentSettings()->POP3Port, c.port);
            if (c.accepted) {
                QVERIFY(prompter.Log.isEmpty());
            } else {
                QCOMPARE(prompter.Log, QStringList{kWarning});
                QCOMPARE(sheet.Tabs()->currentIndex(), 0);
                // focusWidget() reports the child that holds the focus within the sheet even
                // though the sheet is not on screen; hasFocus() would need an active window.
                QCOMPARE(sheet.focusWidget(), port);
            }
        }
    }

    // The port page's check box for other computers: off by default, shown
    // and written back with the port.
    void allowRemoteCheckBox() {
        // The first two rows flip the box in opposite directions, so a page that wrote a fixed
        // value would fail one of them. The third leaves it off and checks that applying does not
        // switch it on.
        const struct {
            bool stored;
            bool checked;
        } cases[] = {{false, true}, {true, false}, {false, false}};
        for (const auto& c : cases) {
            THttpServerSetting s = Base();
            s.AllowRemote = c.stored;
            StoreSettings(s);
            TFakePrompter prompter;
            TOptionSheet sheet(nullptr, 0, prompter);
            QCheckBox* box = Control<QCheckBox>(&sheet, "allowRemoteCheck");
            QCOMPARE(box->text(), QString::fromUtf8("允许其他计算机连接"));
            QCOMPARE(box->isChecked(), c.stored);
            box->setChecked(c.checked);
            QVERIFY(sheet.ApplyPages());
            QCOMPARE(CurrentSettings()->AllowRemote, c.checked);
        }
        QVERIFY(!DefaultSettings().AllowRemote);
    }

    // The SMTP port beside the POP3 port: shown from the record, 0 (off)
    // accepted, anything outside 0 to 65535 refused with its own warning
    // and the focus on its edit; written back, and saved, as a number.
    void smtpPortRoundTrip() {
        const QString smtpWarning =
            QString::fromUtf8("warn|警告|SMTP端口请选择一个0到65535之间的数字！(0 表示不提供发送)");
        const struct {
            const char* text;
            bool accepted;
            int32_t port;
        } cases[] = {{"2525", true, 2525},   {"0", true, 0},         {" 25 ", true, 25},
                     {"65535", true, 65535}, {"65536", false, 1587}, {"smtp", false, 1587},
                     {"", false, 1587},      {"-25", false, 1587}};
        for (const auto& c : cases) {
            THttpServerSetting s = Base();
            // Differs from the default 25 and from the accepted rows, so a refused row that still
            // shows 1587 proves that nothing was written.
            s.SMTPPort = 1587;
            StoreSettings(s);
            TFakePrompter prompter;
            TOptionSheet sheet(nullptr, 0, prompter);
            QLineEdit* smtp = Control<QLineEdit>(&sheet, "smtpPortEdit");
            QCOMPARE(smtp->text(), QStringLiteral("1587"));
            smtp->setText(QString::fromUtf8(c.text));
            QVERIFY2(sheet.ApplyPages() == c.accepted, c.text);
            QVERIFY2(CurrentSettings()->SMTPPort == c.port, c.text);
            // Both ports are on the same page. The POP3 port must come through unchanged, whether
            // the SMTP port is accepted or refused.
            QVERIFY2(CurrentSettings()->POP3Port == 1110, c.text);
            if (c.accepted) {
                QVERIFY(prompter.Log.isEmpty());
                // The record has to be saved before the file is read. The number is expected as
                // eight lower-case hex digits padded with zeros: 2525 is 0x9dd, so the line must
                // hold dword:000009dd, and 25 gives dword:00000019.
                SaveSettings();
                QFile file(QString::fromStdString(SettingsFilePath()));
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY2(file.readAll().contains(QStringLiteral("\"SMTPPort\"=dword:%1")
                                                     .arg(c.port, 8, 16, QLatin1Char('0'))
                                                     .toLatin1()),
                         c.text);
            } else {
                QCOMPARE(prompter.Log, QStringList{smtpWarning});
                QCOMPARE(sheet.Tabs()->currentIndex(), 0);
                QCOMPARE(sheet.focusWidget(), smtp);
            }
        }
        // A fresh record offers 25, under its group's title.
        StoreSettings(DefaultSettings());
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        QCOMPARE(Control<QLineEdit>(&sheet, "smtpPortEdit")->text(), QStringLiteral("25"));
        bool titled = false;
        // The sheet has several group boxes, so the title is searched for among all of them. The
        // ampersand belongs to the title text, where it marks the shortcut letter.
        for (QGroupBox* group : sheet.findChildren<QGroupBox*>())
            titled = titled || group->title() == QString::fromUtf8("&SMTP 端口 (发送邮件)");
        QVERIFY(titled);
    }

    // The page writes address, proxy switch and host before it checks the port, and a refusal does
    // not take them back. Row "p2" with port "0" therefore ends with the new address, UseProxy on
    // and host p2, but port 3128. With the proxy off, host and port are left out: "h" is not
    // stored and "junk" is not refused. An empty host keeps the old one, while an empty port is
    // refused.
    void serverPageTable() {
        const struct {
            const char* name;
            bool useProxy;
            const char* url;
            const char* host;
            const char* port;
            bool accepted;
            const char* wantUrl;
            const char* wantHost;
            int32_t wantPort;
        } cases[] = {
            {"no proxy, bad port ignored", false, "http://a.test/x", "h", "junk", true,
             "http://a.test/x", "old-proxy", 3128},
            {"proxy, empty host keeps the old", true, "http://a.test/x", "", "80", true,
             "http://a.test/x", "old-proxy", 80},
            {"proxy, new host and port", true, "http://a.test/x", "proxy.test", "8080", true,
             "http://a.test/x", "proxy.test", 8080},
            {"proxy, port 0 refused after url and host", true, "http://b.test/y", "p2", "0", false,
             "http://b.test/y", "p2", 3128},
            {"proxy, 65536 refused", true, "http://a.test/x", "", "65536", false, "http://a.test/x",
             "old-proxy", 3128},
            {"proxy, empty port refused", true, "http://a.test/x", "", "", false, "http://a.test/x",
             "old-proxy", 3128},
            {"url emptied: the default", false, "", "", "", true, kDefaultHttpServer, "old-proxy",
             3128},
        };
        for (const auto& c : cases) {
            StoreSettings(Base());
            TFakePrompter prompter;
            TOptionSheet sheet(nullptr, 1, prompter);
            QCheckBox* box = Control<QCheckBox>(&sheet, "useProxyCheck");
            QLineEdit* port = Control<QLineEdit>(&sheet, "proxyPortEdit");
            QVERIFY(!box->isChecked());
            QVERIFY(!Control<QLineEdit>(&sheet, "proxyHostEdit")->isEnabled());
            QCOMPARE(port->text(), QStringLiteral("3128"));
            // click() acts as a user would and emits clicked as well as toggled, so the enabling
            // checked below does not depend on which of the two the page listens to.
            if (c.useProxy) box->click();
            QCOMPARE(box->isChecked(), c.useProxy);
            QCOMPARE(Control<QLineEdit>(&sheet, "proxyHostEdit")->isEnabled(), c.useProxy);
            QCOMPARE(port->isEnabled(), c.useProxy);
            QCOMPARE(Control<QGroupBox>(&sheet, "proxyGroup")->isEnabled(), c.useProxy);
            QCOMPARE(Control<QLabel>(&sheet, "proxyHostLabel")->isEnabled(), c.useProxy);
            QCOMPARE(Control<QLabel>(&sheet, "proxyPortLabel")->isEnabled(), c.useProxy);
            // setText also works on a disabled edit, which lets the rows without a proxy put junk
            // into fields that a user could not reach.
            Control<QLineEdit>(&sheet, "serverEdit")->setText(QString::fromUtf8(c.url));
            Control<QLineEdit>(&sheet, "proxyHostEdit")->setText(QString::fromUtf8(c.host));
            port->setText(QString::fromUtf8(c.port));

            QVERIFY2(sheet.ApplyPages() == c.accepted, c.name);
            // Fetched after ApplyPages, so that the checks below see the record as the page left
            // it, also after a refusal.
            const auto s = CurrentSettings();
            QVERIFY2(s->HttpServer == c.wantUrl, c.name);
            QVERIFY2(s->UseProxy == c.useProxy, c.name);
            QVERIFY2(s->ProxyServer == c.wantHost, c.name);
            QVERIFY2(s->ProxyPort == c.wantPort, c.name);
            QVERIFY2(s->POP3Port == 1110, c.name);  // the port page was never shown
            if (!c.accepted) {
                QCOMPARE(prompter.Log, QStringList{kWarning});
                QCOMPARE(sheet.Tabs()->currentIndex(), 1);
                QCOMPARE(sheet.focusWidget(), port);
            } else {
                QVERIFY(prompter.Log.isEmpty());
            }
        }
    }

    // A stored port of 0 is shown as an empty edit, not as "0". By the table above, an empty port
    // with the proxy on is refused, so such a record needs a port typed in before the page can be
    // applied.
    void serverPageShowsAStoredProxy() {
        THttpServerSetting s = Base();
        s.UseProxy = true;
        s.ProxyPort = 0;
        StoreSettings(s);
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 1, prompter);
        QVERIFY(Control<QCheckBox>(&sheet, "useProxyCheck")->isChecked());
        QVERIFY(Control<QLineEdit>(&sheet, "proxyPortEdit")->isEnabled());
        QCOMPARE(Control<QLineEdit>(&sheet, "proxyHostEdit")->text(), QStringLiteral("old-proxy"));
        QCOMPARE(Control<QLineEdit>(&sheet, "proxyPortEdit")->text(), QString());  // 0 shows empty
        QCOMPARE(sheet.focusWidget(), Control<QLineEdit>(&sheet, "serverEdit"));
    }

    // The proxy's user and password: both into the record, the password
    // shown hidden, and never into the settings file (without a secret
    // store it stays in memory, with a log line).
    void serverPageTakesTheProxyUserAndPassword() {
        // Points the session bus at a socket that does not exist, so saving cannot reach a secret
        // store, whatever the desktop offers. It must be set before SaveSettings, and it stays set
        // for the rest of the process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        THttpServerSetting s = Base();
        s.UseProxy = true;
        s.ProxyUser = "old user";
        s.ProxyPassword = "old pw";
        StoreSettings(s);
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 1, prompter);
        QLineEdit* user = Control<QLineEdit>(&sheet, "proxyUserEdit");
        QLineEdit* password = Control<QLineEdit>(&sheet, "proxyPasswordEdit");
        QCOMPARE(user->text(), QStringLiteral("old user"));
        QCOMPARE(password->text(), QStringLiteral("old pw"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(user->isEnabled() && password->isEnabled());
        // The user name loses its outer blanks but keeps the inner one: " office user " is stored
        // as "office user".
        user->setText(QStringLiteral(" office user "));
        password->setText(QStringLiteral("new p@ss"));
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->ProxyUser, std::string("office user"));
        QCOMPARE(CurrentSettings()->ProxyPassword, std::string("new p@ss"));
        SaveSettings();
        QFile file(QString::fromStdString(SettingsFilePath()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Finding the user first proves that the proxy settings did reach the file. Otherwise the
        // missing password below would also be satisfied by an empty or stale file.
        QVERIFY(text.contains("\"ProxyUser\"=\"office user\""));
        QVERIFY(!text.contains("new p@ss"));
        // Switched off, the proxy's fields go grey with the rest.
        Control<QCheckBox>(&sheet, "useProxyCheck")->click();
        QVERIFY(!user->isEnabled() && !password->isEnabled());
    }

    // The button changes just the text of the edit. The record keeps the address from Base until
    // ApplyPages runs, so cancelling after the click would lose nothing.
    void defaultButtonFillsTheEditOnly() {
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 1, prompter);
        QPushButton* def = Control<QPushButton>(&sheet, "defaultServerButton");
        QCOMPARE(def->text(), QString::fromUtf8("默认(&D)"));
        def->click();
        QCOMPARE(Control<QLineEdit>(&sheet, "serverEdit")->text(),
                 QString::fromUtf8(kDefaultHttpServer));
        QCOMPARE(CurrentSettings()->HttpServer, Base().HttpServer);
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->HttpServer, std::string(kDefaultHttpServer));
    }

    void trustedCAFileShowsAndApplies() {
        THttpServerSetting s = Base();
        s.TrustedCAFile = "/etc/ssl/private-ca.pem";
        StoreSettings(s);
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 1, prompter);
        QLineEdit* ca = Control<QLineEdit>(&sheet, "trustedCAFileEdit");
        QCOMPARE(ca->text(), QStringLiteral("/etc/ssl/private-ca.pem"));
        // OK takes a file that holds a PEM certificate.
        const QString pem = config_.path() + "/my ca.pem";
        QFile file(pem);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
        // Closing flushes the text to disk, so the file is complete before ApplyPages has the page
        // look at it.
        file.close();
        // Outer blanks are trimmed, but the blank inside "my ca.pem" must survive. Clearing the
        // edit afterwards is accepted too and empties the stored path without a prompt.
        ca->setText("  " + pem + " ");
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->TrustedCAFile, pem.toStdString());
        ca->setText(QString());
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->TrustedCAFile, std::string());
        QVERIFY(prompter.Log.isEmpty());
    }

    // A page takes part in ApplyPages once its tab has been shown. Had the third page written its
    // boxes unseen, it could have overwritten the two flags stored here.
    void onlyShownPagesApply() {
        THttpServerSetting s = Base();
        s.CheckUnreadOnly = true;
        s.AutoStart = true;
        StoreSettings(s);
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        Control<QLineEdit>(&sheet, "portEdit")->setText(QStringLiteral("2110"));
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->POP3Port, 2110);
        QVERIFY(CurrentSettings()->CheckUnreadOnly);  // page 3 never shown
        QVERIFY(CurrentSettings()->AutoStart);

        // Switching the tab is what makes the page take part in the next ApplyPages. The page
        // shows the record first, so AutoStart, whose box is not touched, is still on after
        // applying.
        sheet.Tabs()->setCurrentIndex(2);
        QVERIFY(Control<QCheckBox>(&sheet, "unreadOnlyCheck")->isChecked());
        Control<QCheckBox>(&sheet, "unreadOnlyCheck")->setChecked(false);
        QVERIFY(sheet.ApplyPages());
        QVERIFY(!CurrentSettings()->CheckUnreadOnly);
        QVERIFY(CurrentSettings()->AutoStart);
    }

    // Pages are applied in tab order and the first refusal stops the run, with no rollback. Here
    // port 999 and UseProxy are stored, the proxy port "x" is refused, and the third page's
    // AutoStart is not reached. The sheet then moves from the third tab back to the second, where
    // the fault is.
    void refusingPageKeepsEarlierPages() {
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        Control<QLineEdit>(&sheet, "portEdit")->setText(QStringLiteral("999"));
        sheet.Tabs()->setCurrentIndex(1);
        Control<QCheckBox>(&sheet, "useProxyCheck")->click();
        Control<QLineEdit>(&sheet, "proxyPortEdit")->setText(QStringLiteral("x"));
        sheet.Tabs()->setCurrentIndex(2);
        Control<QCheckBox>(&sheet, "autoStartCheck")->setChecked(true);
        QVERIFY(!sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->POP3Port, 999);  // written before the refusal
        QVERIFY(CurrentSettings()->UseProxy);
        QVERIFY(!CurrentSettings()->AutoStart);  // after it: not reached
        QCOMPARE(sheet.Tabs()->currentIndex(), 1);
    }

    void textsOfThePages() {
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        QCOMPARE(sheet.windowTitle(), QString::fromUtf8("Larkpen-Vazivod Ovida: 选项"));
        const char* tabs[] = {"端口", "服务器", "其它"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(sheet.Tabs()->tabText(i), QString::fromUtf8(tabs[i]));
        }
        QCOMPARE(Control<QCheckBox>(&sheet, "useProxyCheck")->text(),
                 QString::fromUtf8("使用代理服务器(&X)"));
        QCOMPARE(Control<QCheckBox>(&sheet, "unreadOnlyCheck")->text(),
                 QString::fromUtf8("不收取已读邮件(&N)"));
        QCOMPARE(Control<QCheckBox>(&sheet, "autoStartCheck")->text(),
                 QString::fromUtf8("系统启动时自动运行(&A)"));
        auto* buttons = sheet.findChild<QDialogButtonBox*>();
        // The sheet offers Help, which helpRequestsNameThePage clicks, but no Apply button:
        // changes go into the record through OK.
        QVERIFY(buttons->button(QDialogButtonBox::Help));
        QVERIFY(!buttons->button(QDialogButtonBox::Apply));
    }

    // The help window: opened on the page asked for (the index for none),
    // links between the pages work, the browser button hands the page shown
    // to xdg-open, and missing pages say where they were looked for.
    void helpWindowShowsThePages() {
        // The starter set below keeps a reference to this vector, so it has to be replaced before
        // the function returns; the later SetHelpStarter({}) does that.
        std::vector<std::vector<std::string>> started;
        SetHelpStarter([&](const std::vector<std::string>& argv) { started.push_back(argv); });
        // The leading "::/" is not part of the file name: the page is looked up by its name in the
        // help directory.
        ShowHelp("::/02_PortSetup.htm");
        THelpWindow* window = CurrentHelpWindow();
        QVERIFY(window && window->isVisible());
        QVERIFY(window->CurrentFile().endsWith(QStringLiteral("/help/02_PortSetup.htm")));
        QCOMPARE(window->Browser()->documentTitle(), QString::fromUtf8("端口设置"));
        // A link to the index, as a click on it does.
        window->Browser()->setSource(QUrl(QStringLiteral("index.htm")));
        QVERIFY(window->CurrentFile().endsWith(QStringLiteral("/help/index.htm")));
        QCOMPARE(window->Browser()->documentTitle(),
                 QString::fromUtf8("Larkpen-Vazivod Ovida 帮助"));
        window->findChild<QPushButton*>(QStringLiteral("helpInBrowser"))->click();
        QCOMPARE(started.size(), size_t(1));
        QCOMPARE(started[0][0], std::string("xdg-open"));
        QVERIFY(QString::fromStdString(started[0][1]).endsWith("/help/index.htm"));
        // The same window for the next request.
        ShowHelp("::/03_OtherSetup.htm");
        QCOMPARE(CurrentHelpWindow(), window);
        QCOMPARE(window->Browser()->documentTitle(), QString::fromUtf8("服务器和其它设置"));
        ShowHelp("");
        QVERIFY(window->CurrentFile().endsWith(QStringLiteral("/help/index.htm")));

        // A page that is not there: the window says where it looked.
        window->Open(QStringLiteral("/nowhere/help/02_PortSetup.htm"));
        QVERIFY(window->Browser()->toPlainText().contains(QString::fromUtf8("找不到帮助页面")));
        QVERIFY(window->Browser()->toPlainText().contains(
            QStringLiteral("/nowhere/help/02_PortSetup.htm")));

        // No browser on the desktop: a note instead of silence.
        SetHelpStarter({});
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toUtf8());
        window->OpenInBrowser();
        qputenv("PATH", path);
        QCOMPARE(window->Note(), QString::fromUtf8("无法启动浏览器 (xdg-open)."));
        window->close();
        // Closing does not have to clear the pointer at once. QTRY_VERIFY runs the event loop and
        // asks again until the window is gone or the time is up.
        QTRY_VERIFY(CurrentHelpWindow() == nullptr);
    }

    // Help asked for from a modal box opens a window that takes input while
    // the box is up, and stays when the box closes.
    void helpFromAModalBoxOutlivesIt() {
        SetHelpStarter([](const std::vector<std::string>&) {});
        QMessageBox box(QMessageBox::Critical, QStringLiteral("x"), QStringLiteral("y"),
                        QMessageBox::Ok);
        // A QPointer turns null when its window is deleted, so the check after exec() can tell
        // whether the window survived without touching a dead object.
        QPointer<THelpWindow> seen;
        // Queued before exec(), which blocks; the zero timer fires inside the box's own event
        // loop, while the box is modal.
        QTimer::singleShot(0, [&] {
            ShowHelp("::/02_PortSetup.htm");
            seen = CurrentHelpWindow();
            QVERIFY(seen && seen->isVisible());
            // A modal box blocks other windows of the application but not its own children, so the
            // help window has to be a child of the box while that is up.
            QCOMPARE(seen->parentWidget(), &box);  // not blocked by the box
            box.accept();
        });
        box.exec();
        QVERIFY(seen);
        QVERIFY(seen->isVisible());
        // The window must have let go of the box by now. As a child it would be hidden with the
        // box and deleted when the box goes out of scope.
        QCOMPARE(seen->parentWidget(), nullptr);
        QVERIFY(seen->CurrentFile().endsWith(QStringLiteral("/help/02_PortSetup.htm")));
        seen->close();
        SetHelpStarter({});
    }

    // The Help button follows the tab in front: the first asks for 02_PortSetup.htm, the third for
    // 03_OtherSetup.htm.
    void helpRequestsNameThePage() {
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        auto* buttons = sheet.findChild<QDialogButtonBox*>();
        buttons->button(QDialogButtonBox::Help)->click();
        QVERIFY(CurrentHelpWindow());
        QVERIFY(CurrentHelpWindow()->CurrentFile().endsWith("/02_PortSetup.htm"));
        sheet.Tabs()->setCurrentIndex(2);
        buttons->button(QDialogButtonBox::Help)->click();
        QVERIFY(CurrentHelpWindow()->CurrentFile().endsWith("/03_OtherSetup.htm"));
        CurrentHelpWindow()->close();
    }

    void cancelChangesNothingYetReturnsTrue() {
        TFakePrompter prompter;
        // Starts as true so that the test also fails if the timer's code never reaches the second
        // ShowOptions.
        bool reentered = true;
        QTimer::singleShot(100, [&] {
            auto* sheet = qobject_cast<TOptionSheet*>(QApplication::activeModalWidget());
            QVERIFY(sheet);
            Control<QLineEdit>(sheet, "portEdit")->setText(QStringLiteral("4321"));
            reentered = ShowOptions(nullptr, 0, prompter);  // a second sheet: refused
            sheet->reject();
        });
        // Closes whatever modal window is still open after 20 seconds, so a sheet that was not
        // dismissed ends as a failed check instead of a hung run.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        watchdog.start(20000);
        QVERIFY(!OptionSheetOpen());
        // The result says whether a sheet could be opened, not whether settings changed: this call
        // is cancelled and still gives true, while the nested one gives false. The timer above
        // fires inside this call's modal loop.
        QVERIFY(ShowOptions(nullptr, 0, prompter));
        QVERIFY(!reentered);
        QVERIFY(!OptionSheetOpen());
        QVERIFY(*CurrentSettings() == Base());
    }

    // The port message's Help asks for the help and leaves the box open.
    void helpButtonKeepsTheBoxOpen() {
        TMessageBoxPrompter prompter;
        int helps = 0;
        bool stillOpen = false;
        QString okText;
        // ErrorWithHelp blocks until the box is closed, so the clicks are queued beforehand. Text
        // and visibility are copied into locals, because the box is not there to ask afterwards.
        QTimer::singleShot(100, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            okText = box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Help)->click();
            // click() runs its handlers before it returns, so a box that Help had closed would
            // already be hidden here.
            stillOpen = box->isVisible();
            box->button(QMessageBox::Ok)->click();
        });
        QTimer watchdog;
        connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        watchdog.start(20000);
        prompter.ErrorWithHelp(nullptr, QStringLiteral("110"), QStringLiteral("x"),
                               [&helps] { ++helps; });
        QCOMPARE(helps, 1);
        QVERIFY(stillOpen);
        QCOMPARE(okText, QString::fromUtf8("确定"));
    }

    // Goes through accept(), as the OK button does, instead of calling ApplyPages. Port 0 leaves
    // the sheet open with one warning, then 1234 closes it; the log holding a single entry shows
    // that the second try raised none.
    void okAppliesThroughTheSheet() {
        TFakePrompter prompter;
        QTimer::singleShot(100, [&] {
            auto* sheet = qobject_cast<TOptionSheet*>(QApplication::activeModalWidget());
            QVERIFY(sheet);
            Control<QLineEdit>(sheet, "portEdit")->setText(QStringLiteral("0"));
            sheet->accept();  // refused: stays open
            QVERIFY(sheet->isVisible());
            Control<QLineEdit>(sheet, "portEdit")->setText(QStringLiteral("1234"));
            sheet->accept();
        });
        QVERIFY(ShowOptions(nullptr, 0, prompter));
        QCOMPARE(prompter.Log, QStringList{kWarning});
        QCOMPARE(CurrentSettings()->POP3Port, 1234);
    }
};

// Supplies main() with a QApplication, which the widgets need. Because the Q_OBJECT class is
// defined in a .cpp file, the moc output has to be included after it, or its meta-object code
// would be missing at link time.
QTEST_MAIN(OptionsTest)
#include "test_options.moc"
