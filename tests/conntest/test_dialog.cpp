// The server page's "测试连接" on a display: the page's fields as typed (not
// stored) go to the test's dialog, whose outcome is read back from it for a
// good log-in, a wrong password, a refused certificate and a host that does
// not resolve, each photographed into <build>/screenshots; a refused proxy
// port opens no dialog. The CA file's chooser and its check on OK.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "Option/ConnectionTestDialog.h"
#include "Option/OptionSheet.h"
#include "Option/OptionSheetPrompter.h"
#include "Option/Settings.h"
#include "tests/common/HttpPeer.h"

namespace {

// Looks a child up by type and object name at any depth, so a field on a tab page is found from
// the sheet itself. A missing control ends the whole run through qFatal, which is why callers use
// the result without a null check.
template <typename T>
T* Control(QWidget* parent, const char* name) {
    T* control = parent->findChild<T*>(QLatin1String(name));
    if (control == nullptr) qFatal("no control %s", name);
    return control;
}

// Records the boxes the sheet asks for; nobody clicks.
class TFakePrompter : public TPrompter {
  public:
    // The overrides log one line each as kind|caption|text, caption first although the parameters
    // come the other way round. Tests compare the whole Log, so an unexpected box fails them as
    // well. Those that return a bool answer false, as if the user had declined.
    bool AskOkCancel(QWidget*, const QString& text, const QString& caption) override {
        Log << QStringLiteral("ask|%1|%2").arg(caption, text);
        return false;
    }
    void Warn(QWidget*, const QString& text, const QString& caption) override {
        Log << QStringLiteral("warn|%1|%2").arg(caption, text);
    }
    void ErrorWithHelp(QWidget*, const QString& text, const QString& caption,
                       const std::function<void()>&) override {
        Log << QStringLiteral("errorhelp|%1|%2").arg(caption, text);
    }
    void Error(QWidget*, const QString& text, const QString& caption, bool) override {
        Log << QStringLiteral("error|%1|%2").arg(caption, text);
    }
    bool OfferWithHelp(QWidget*, const QString& text, const QString& caption, const QString&,
                       const std::function<void()>&) override {
        Log << QStringLiteral("offer|%1|%2").arg(caption, text);
        return false;
    }
    bool AskPassword(QWidget*, const QString& text, const QString& caption, QString&) override {
        Log << QStringLiteral("password|%1|%2").arg(caption, text);
        return false;
    }
    QStringList Log;
};

// init() stores this address before each test and RunOnPage compares the current settings with it
// afterwards. It can only show a typed address leaking into the settings as long as it differs
// from what the test types.
const char* const kStoredUrl = "http://127.0.0.1:9/svcs/hotmail/httpmail.asp";

}  // namespace

class ConnectionTestDialogTest : public QObject {
    Q_OBJECT

  private:
    // Holds the settings, the sample server's mailbox and port file, and the PEM file of the
    // chooser test.
    QTemporaryDir dir_;
    QProcess sample_;
    QString gateway_;
    QString certs_;
    QString unknownCaGateway_;

    // Opens the sheet on the server page, types the URL and CA file, presses
    // "测试连接", then types the credentials and starts the test; returns
    // the result text once the test has ended.
    QString RunOnPage(const QString& url, const QString& caFile, const char* password,
                      const char* picture) {
        // The sheet still writes to the prompter long after its construction, so the prompter is
        // declared first and destroyed last.
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 1, prompter);
        sheet.show();
        Control<QLineEdit>(&sheet, "serverEdit")->setText(url);
        Control<QLineEdit>(&sheet, "trustedCAFileEdit")->setText(caFile);
        // The click has to return with the dialog still open, because the dialog is looked up and
        // driven from here. One run in a blocking loop would never let the next line execute.
        QTest::mouseClick(Control<QPushButton>(&sheet, "testConnectionButton"), Qt::LeftButton);
        auto* dialog = sheet.findChild<TConnectionTestDialog*>();
        // QVERIFY cannot be used in a function that returns a value, so a step that goes wrong
        // returns a short phrase. The caller's comparison with the expected outcome then fails and
        // prints that phrase.
        if (dialog == nullptr) return QStringLiteral("no dialog");
        if (!QTest::qWaitForWindowExposed(dialog)) return QStringLiteral("dialog not shown");
        QTest::keyClicks(Control<QLineEdit>(dialog, "testUserEdit"), QStringLiteral("alice"));
        QTest::keyClicks(Control<QLineEdit>(dialog, "testPasswordEdit"),
                         QString::fromUtf8(password));
        QTest::mouseClick(Control<QPushButton>(dialog, "startTestButton"), Qt::LeftButton);
        // qWaitFor keeps processing events while it polls, so the outcome can reach the dialog; a
        // plain sleep would hold it back.
        if (!QTest::qWaitFor([&] { return !dialog->Running(); }, 20000))
            return QStringLiteral("still running");
        QTest::qWait(50);  // one paint of the outcome
        const QString shots = QStringLiteral(SCREENSHOT_DIR);
        // Saving a pixmap does not create folders, so the path is made first.
        QDir().mkpath(shots);
        dialog->grab().save(shots + "/" + picture);
        const QString text = Control<QLabel>(dialog, "testResultLabel")->text();
        // The typed record is tested, not stored; the password is gone with
        // the dialog.
        if (QString::fromStdString(CurrentSettings()->HttpServer) != kStoredUrl)
            return QStringLiteral("stored");
        dialog->close();
        return text;
    }

  private slots:
    void initTestCase() {
        // Set before init() stores settings for the first time, so that the run works on its own
        // settings folder and not on the user's.
        qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
        const QString mailbox = dir_.path() + "/mailbox";
        for (const char* folder : {"inbox", "deleteditems"}) QDir().mkpath(mailbox + "/" + folder);
        // This single message is the "1" that goodLogIn expects in the success text.
        QFile message(mailbox + "/inbox/1-first.eml");
        QVERIFY(message.open(QIODevice::WriteOnly));
        message.write("From: a@example.org\r\nSubject: first\r\n\r\nHello.\r\n");
        message.close();
        const QString portFile = dir_.path() + "/port";
        // The server is asked for port 0 and reports the port it really uses through the port
        // file. timeout ends it after 120 seconds, so the tests that use gateway_ have to be
        // through by then.
        sample_.start(QStringLiteral("timeout"),
                      {"120", "python3", SAMPLE_SERVER, "--mailbox", mailbox, "--user", "alice",
                       "--password", "secret", "--port", "0", "--port-file", portFile});
        QVERIFY(sample_.waitForStarted());
        // Waits for content and not just for the file: a file that exists but is still empty would
        // give an address without a port.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(portFile).size() > 0, 15000);
        QFile port(portFile);
        QVERIFY(port.open(QIODevice::ReadOnly));
        gateway_ = "http://127.0.0.1:" + QString::fromLatin1(port.readAll()).trimmed() +
                   "/svcs/hotmail/httpmail.asp";
        certs_ = qEnvironmentVariable("VAZIVOD_TLS_CERTS");
        const QStringList ports = qEnvironmentVariable("VAZIVOD_TLS_PORTS").split(' ');
        for (const QString& entry : ports) {
            if (entry.startsWith("unknownca="))
                unknownCaGateway_ =
                    "https://localhost:" + entry.mid(10) + "/svcs/hotmail/httpmail.asp";
        }
        // A failure in initTestCase() keeps Qt Test from running the tests at all, so a run
        // without the TLS peers stops here with the hint instead of failing later on an empty
        // address.
        QVERIFY2(!certs_.isEmpty() && !unknownCaGateway_.isEmpty(),
                 "run beside tests/peers/with_tls_peers.sh");
    }
    void cleanupTestCase() {
        sample_.kill();
        sample_.waitForFinished();
    }
    void init() {
        // Starts each test from the defaults plus the known address. chooserFillsTheCAField leaves
        // a CA file in the settings, while okRefusesAMissingCAFile later expects that field to be
        // empty.
        THttpServerSetting s = DefaultSettings();
        s.HttpServer = kStoredUrl;
        StoreSettings(s);
    }

    void goodLogIn() {
        QCOMPARE(RunOnPage(gateway_, QString(), "secret", "conntest-good.png"),
                 QString::fromUtf8("连接成功: 登录和收件箱都正常 (收件箱中有 1 封邮件)"));
    }
    void wrongPassword() {
        QCOMPARE(RunOnPage(gateway_, QString(), "nope", "conntest-wrong-password.png"),
                 QString::fromUtf8("连接测试失败 (登录): 用户名或密码错误"));
    }
    void refusedCertificate() {
        // A CA file is given here, but it does not vouch for this peer. The outcome must therefore
        // name the unknown issuer and not a missing file.
        QCOMPARE(
            RunOnPage(unknownCaGateway_, certs_ + "/ca.crt", "secret", "conntest-certificate.png"),
            QString::fromUtf8("连接测试失败 (登录): 服务器证书不受信任 (签发机构未知): "
                              "在\"服务器\"页设置受信任的 CA 证书文件"));
    }
    void unknownHost() {
        // The .invalid top-level domain is reserved and never resolves, so the result does not
        // depend on the network the test runs in.
        QCOMPARE(RunOnPage("http://nohost.invalid/svcs/hotmail/httpmail.asp", QString(), "secret",
                           "conntest-unknown-host.png"),
                 QString::fromUtf8("连接测试失败 (登录): 找不到主机 nohost.invalid: "
                                   "检查服务器地址的拼写和网络"));
    }

    // A proxy port the sheet would refuse is refused before any test runs.
    void refusedProxyPort() {
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 1, prompter);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // click() also emits clicked(), as a user's click does, which setChecked() would not.
        Control<QCheckBox>(&sheet, "useProxyCheck")->click();
        Control<QLineEdit>(&sheet, "proxyHostEdit")->setText("127.0.0.1");
        QLineEdit* port = Control<QLineEdit>(&sheet, "proxyPortEdit");
        // 99999 lies above the limit of 65535 while the proxy host is filled in, so the port's
        // warning must be the only entry in the log.
        port->setText("99999");
        QTest::mouseClick(Control<QPushButton>(&sheet, "testConnectionButton"), Qt::LeftButton);
        QCOMPARE(prompter.Log,
                 QStringList{QString::fromUtf8("warn|警告|端口请选择一个1到65535之间的数字！")});
        QVERIFY(sheet.findChild<TConnectionTestDialog*>() == nullptr);
        QCOMPARE(sheet.focusWidget(), port);
    }

    // "浏览..." puts the file chosen into the field, starting in the folder of
    // the file named there; OK then takes it.
    void chooserFillsTheCAField() {
        const QString folder = dir_.path() + "/certs";
        QDir().mkpath(folder);
        const QString pem = folder + "/private ca.pem";
        QFile file(pem);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
        file.close();
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 1, prompter);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QLineEdit* ca = Control<QLineEdit>(&sheet, "trustedCAFileEdit");
        // This file is never created; only its folder has to exist for the chooser to start there.
        ca->setText(folder + "/old.pem");
        QString startedIn;
        // The click on the browse button blocks in the modal chooser, so the answer is queued
        // beforehand and runs inside the chooser's event loop. Until the chooser is up it queues
        // itself again every 20 ms, for which it captures itself by reference and must outlive the
        // last shot.
        std::function<void()> answer = [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (chooser == nullptr || chooser->objectName() != "caFileChooser") {
                QTimer::singleShot(20, answer);
                return;
            }
            startedIn = chooser->directory().absolutePath();
            chooser->selectFile(pem);
            // QFileDialog declares accept() protected while QDialog has it public. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(chooser)->accept();
        };
        QTimer::singleShot(0, answer);
        QTest::mouseClick(Control<QPushButton>(&sheet, "browseCAFileButton"), Qt::LeftButton);
        QCOMPARE(startedIn, folder);
        QCOMPARE(ca->text(), pem);
        QVERIFY(sheet.ApplyPages());
        QCOMPARE(QString::fromStdString(CurrentSettings()->TrustedCAFile), pem);
        QVERIFY(prompter.Log.isEmpty());
    }

    // OK with a CA file that is not there: the warning names it, the sheet
    // stays on the server page with the focus on the field.
    void okRefusesAMissingCAFile() {
        TFakePrompter prompter;
        TOptionSheet sheet(nullptr, 0, prompter);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.Tabs()->setCurrentIndex(1);
        const QString missing = dir_.path() + "/none.pem";
        QLineEdit* ca = Control<QLineEdit>(&sheet, "trustedCAFileEdit");
        ca->setText(missing);
        // Leaves the server page again, so that finding index 1 afterwards proves the sheet went
        // back by itself.
        sheet.Tabs()->setCurrentIndex(2);
        QVERIFY(!sheet.ApplyPages());
        QCOMPARE(
            prompter.Log,
            QStringList{QString::fromUtf8("warn|警告|找不到受信任的 CA 证书文件: ") + missing});
        QCOMPARE(sheet.Tabs()->currentIndex(), 1);
        QCOMPARE(sheet.focusWidget(), ca);
        QCOMPARE(CurrentSettings()->TrustedCAFile, std::string());
    }

    // Closing the dialog while the service keeps silent ends the test.
    void closingCancels() {
        // Takes the request and never answers.
        testutil::THttpPeer silent(testutil::THttpPeer::TDriver::OwnThread);
        THttpServerSetting s = DefaultSettings();
        s.HttpServer = silent.Url("/gw");
        // Made on the heap so that it can be deleted before the end of the connection is checked.
        auto* dialog = new TConnectionTestDialog(nullptr, s);
        dialog->show();
        QTest::keyClicks(Control<QLineEdit>(dialog, "testUserEdit"), QStringLiteral("alice"));
        dialog->Start();
        QVERIFY(dialog->Running());
        // Closing has to interrupt an exchange under way, so the test first waits until the peer
        // has the request.
        QTRY_VERIFY_WITH_TIMEOUT(silent.Requests().size() == 1, 10000);
        dialog->close();
        // Checked with no event processed in between: Running() must be false as soon as close()
        // returns. The peer notices the closed connection later, hence the wait further down.
        QVERIFY(!dialog->Running());
        delete dialog;
        QTRY_VERIFY_WITH_TIMEOUT(silent.ClosedByClient() == 1, 10000);
    }
};

// Supplies a main() with a QApplication, which widgets need. The .moc is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ConnectionTestDialogTest)
#include "test_dialog.moc"
