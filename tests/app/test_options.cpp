// The Options sheet: the checks of the port page and the server page, the
// order in which pages write the record, and the sheet-open flag.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Fakes.h"
#include "Option/Help.h"
#include "Option/OptionSheet.h"
#include "Option/Settings.h"

namespace {

const QString kWarning = QString::fromUtf8("warn|警告|端口请选择一个128到65536之间的数字！");

template <typename T>
T* Control(QWidget* sheet, int id) {
    return sheet->findChild<T*>(QStringLiteral("c%1").arg(id));
}

THttpServerSetting Base() {
    THttpServerSetting s = DefaultSettings();
    s.HttpServer = "http://mail.example.test/svcs/hotmail/httpmail.asp";
    s.ProxyServer = "old-proxy";
    s.ProxyPort = 3128;
    s.POP3Port = 1110;
    return s;
}

}  // namespace

class OptionsTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir config_;

  private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        SetHelpStarter([](const std::vector<std::string>&) {});
    }
    void init() { StoreSettings(Base()); }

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

    void portPageTable() {
        const struct {
            const char* text;
            bool accepted;
            int32_t port;
        } cases[] = {{"110", true, 110},   {"1", true, 1},         {"65535", true, 65535},
                     {"0", false, 1110},   {"65536", false, 1110}, {"-1", false, 1110},
                     {"pop", false, 1110}, {"", false, 1110}};
        for (const auto& c : cases) {
            StoreSettings(Base());
            TFakePrompter prompter;
            TOptionSheet sheet(nullptr, 0, prompter);
            QLineEdit* port = Control<QLineEdit>(&sheet, 1005);
            QCOMPARE(port->text(), QStringLiteral("1110"));
            port->setText(QString::fromUtf8(c.text));
            QCOMPARE(sheet.ApplyPages(), c.accepted);
            QCOMPARE(CurrentSettings()->POP3Port, c.port);
            if (c.accepted) {
                QVERIFY(prompter.Log.isEmpty());
            } else {
                QCOMPARE(prompter.Log, QStringList{kWarning});
                QCOMPARE(sheet.Tabs()->currentIndex(), 0);
                QCOMPARE(sheet.focusWidget(), port);
            }
        }
    }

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
            QCheckBox* box = Control<QCheckBox>(&sheet, 1002);
            QLineEdit* port = Control<QLineEdit>(&sheet, 1004);
            QVERIFY(!box->isChecked());
            QVERIFY(!Control<QLineEdit>(&sheet, 1003)->isEnabled());
            QCOMPARE(port->text(), QStringLiteral("3128"));
            if (c.useProxy) box->click();
            QCOMPARE(box->isChecked(), c.useProxy);
            QCOMPARE(Control<QLineEdit>(&sheet, 1003)->isEnabled(), c.useProxy);
            QCOMPARE(port->isEnabled(), c.useProxy);
            QCOMPARE(Control<QGroupBox>(&sheet, 9001)->isEnabled(), c.useProxy);
            QCOMPARE(Control<QLabel>(&sheet, 9002)->isEnabled(), c.useProxy);
            QCOMPARE(Control<QLabel>(&sheet, 9003)->isEnabled(), c.useProxy);
            Control<QLineEdit>(&sheet, 1001)->setText(QString::fromUtf8(c.url));
            Control<QLineEdit>(&sheet, 1003)->setText(QString::fromUtf8(c.host));
            port->setText(QString::fromUtf8(c.port));

            QVERIFY2(sheet.ApplyPages() == c.accepted, c.name);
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

    void serverPageShowsAStoredProxy() {
        THttpServerSetting s = Base();
        s.UseProxy = true;
        s.ProxyPort = 0;
        StoreSettings(s);
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 1, prompter);
        QVERIFY(Control<QCheckBox>(&sheet, 1002)->isChecked());
        QVERIFY(Control<QLineEdit>(&sheet, 1004)->isEnabled());
        QCOMPARE(Control<QLineEdit>(&sheet, 1003)->text(), QStringLiteral("old-proxy"));
        QCOMPARE(Control<QLineEdit>(&sheet, 1004)->text(), QString());  // 0 shows empty
        QCOMPARE(sheet.focusWidget(), Control<QLineEdit>(&sheet, 1001));
    }

    void defaultButtonFillsTheEditOnly() {
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 1, prompter);
        QPushButton* def = Control<QPushButton>(&sheet, 1008);
        QCOMPARE(def->text(), QString::fromUtf8("默认(&D)"));
        def->click();
        QCOMPARE(Control<QLineEdit>(&sheet, 1001)->text(), QString::fromUtf8(kDefaultHttpServer));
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
        QLineEdit* ca = Control<QLineEdit>(&sheet, 1012);
        QCOMPARE(ca->text(), QStringLiteral("/etc/ssl/private-ca.pem"));
        ca->setText(QStringLiteral("  /home/u/my ca.pem "));
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->TrustedCAFile, std::string("/home/u/my ca.pem"));
        ca->setText(QString());
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->TrustedCAFile, std::string());
        QVERIFY(prompter.Log.isEmpty());
    }

    void onlyShownPagesApply() {
        THttpServerSetting s = Base();
        s.CheckUnreadOnly = true;
        s.AutoStart = true;
        StoreSettings(s);
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        Control<QLineEdit>(&sheet, 1005)->setText(QStringLiteral("2110"));
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(CurrentSettings()->POP3Port, 2110);
        QVERIFY(CurrentSettings()->CheckUnreadOnly);  // page 3 never shown
        QVERIFY(CurrentSettings()->AutoStart);

        sheet.Tabs()->setCurrentIndex(2);
        QVERIFY(Control<QCheckBox>(&sheet, 1006)->isChecked());
        Control<QCheckBox>(&sheet, 1006)->setChecked(false);
        QVERIFY(sheet.ApplyPages());
        QVERIFY(!CurrentSettings()->CheckUnreadOnly);
        QVERIFY(CurrentSettings()->AutoStart);
    }

    void refusingPageKeepsEarlierPages() {
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        Control<QLineEdit>(&sheet, 1005)->setText(QStringLiteral("999"));
        sheet.Tabs()->setCurrentIndex(1);
        Control<QCheckBox>(&sheet, 1002)->click();
        Control<QLineEdit>(&sheet, 1004)->setText(QStringLiteral("x"));
        sheet.Tabs()->setCurrentIndex(2);
        Control<QCheckBox>(&sheet, 1007)->setChecked(true);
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
        QCOMPARE(Control<QCheckBox>(&sheet, 1002)->text(), QString::fromUtf8("使用代理服务器(&X)"));
        QCOMPARE(Control<QCheckBox>(&sheet, 1006)->text(), QString::fromUtf8("不收取已读邮件(&N)"));
        QCOMPARE(Control<QCheckBox>(&sheet, 1007)->text(),
                 QString::fromUtf8("系统启动时自动运行(&A)"));
        auto* buttons = sheet.findChild<QDialogButtonBox*>();
        QVERIFY(buttons->button(QDialogButtonBox::Help));
        QVERIFY(!buttons->button(QDialogButtonBox::Apply));
    }

    void helpRequestsNameThePage() {
        std::vector<std::vector<std::string>> started;
        SetHelpStarter(
            [&started](const std::vector<std::string>& argv) { started.push_back(argv); });
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        auto* buttons = sheet.findChild<QDialogButtonBox*>();
        buttons->button(QDialogButtonBox::Help)->click();
        sheet.Tabs()->setCurrentIndex(2);
        buttons->button(QDialogButtonBox::Help)->click();
        QCOMPARE(started.size(), size_t(2));
        QCOMPARE(started[0][0], std::string("xdg-open"));
        QVERIFY(QString::fromStdString(started[0][1]).endsWith("/02_PortSetup.htm"));
        QVERIFY(QString::fromStdString(started[1][1]).endsWith("/03_OtherSetup.htm"));
        SetHelpStarter([](const std::vector<std::string>&) {});
    }

    void cancelChangesNothingYetReturnsTrue() {
        TFakePrompter prompter;
        bool reentered = true;
        QTimer::singleShot(100, [&] {
            auto* sheet = qobject_cast<TOptionSheet*>(QApplication::activeModalWidget());
            QVERIFY(sheet);
            Control<QLineEdit>(sheet, 1005)->setText(QStringLiteral("4321"));
            reentered = ShowOptions(nullptr, 0, prompter);  // a second sheet: refused
            sheet->reject();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        watchdog.start(20000);
        QVERIFY(!OptionSheetOpen());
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
        QTimer::singleShot(100, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            okText = box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Help)->click();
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

    void okAppliesThroughTheSheet() {
        TFakePrompter prompter;
        QTimer::singleShot(100, [&] {
            auto* sheet = qobject_cast<TOptionSheet*>(QApplication::activeModalWidget());
            QVERIFY(sheet);
            Control<QLineEdit>(sheet, 1005)->setText(QStringLiteral("0"));
            sheet->accept();  // refused: stays open
            QVERIFY(sheet->isVisible());
            Control<QLineEdit>(sheet, 1005)->setText(QStringLiteral("1234"));
            sheet->accept();
        });
        QVERIFY(ShowOptions(nullptr, 0, prompter));
        QCOMPARE(prompter.Log, QStringList{kWarning});
        QCOMPARE(CurrentSettings()->POP3Port, 1234);
    }
};

QTEST_MAIN(OptionsTest)
#include "test_options.moc"
