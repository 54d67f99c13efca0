// The main window's logic: rows by session, the Start/Stop enable rules and
// status texts, the port-in-use message, the Exit question, the tray frames,
// the second copy's request, and the messages of other threads arriving
// through the platform queue.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "Fakes.h"
#include "Option/Help.h"
#include "Option/HelpWindow.h"
#include "Option/Settings.h"
#include "POP3SO/MainWindow.h"
#include "SvcMan2/SvcMan2.h"
#include "ZSocket/ZSocket.h"
#include "app/AboutDialog.h"
#include "app/LogWindow.h"
#include "app/MainForm.h"
#include "app/PlatBridge.h"
#include "app/StartupActions.h"

// Drives the real Qt window with a fake service and a fake prompter, and reads the results from
// its widgets, its tray icon and the prompter's log. Most slots build a form of their own, feed it
// session messages through HandleMessage or menu commands through Command, and then compare rows,
// texts and call counts. Qt Test runs the private slots in the order they are declared, after
// initTestCase has moved the settings into a temporary directory. The stored settings and that
// directory are shared by all slots, so a slot that needs certain settings or a missing file sets
// that up itself. The last test adds the platform queue and a second thread.
class MainFormTest : public QObject {
    Q_OBJECT

  private:
    // Removed together with the test object, so the settings file that a form saves on exit stays
    // readable for as long as the slots run.
    QTemporaryDir config_;
    int a_ = 0, b_ = 0, c_ = 0;  // three sessions' addresses stand for them

    // The row must exist: topLevelItem returns null for an index out of range, and the result is
    // used at once. Columns are 0 for the address, 1 for the user and 2 for the status.
    static QString Cell(const TMainForm& form, int row, int column) {
        return form.ConnectionList()->topLevelItem(row)->text(column);
    }

  private slots:
    void initTestCase() {
        QVERIFY(config_.isValid());
        // Must come before the first form is built and before anything is saved, or the tests
        // would write to the settings of the user who runs them.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        StoreSettings(DefaultSettings());
    }

    // At the start, a proxy user without a password in memory or in a
    // secret store (none here: the session bus is a path that is not there)
    // is asked for once; the answer is kept in memory.
    void proxyPasswordAskedAtStart_data() {
        // Each column is fetched below by this name and type, so a rename or a change of type must
        // be made in both slots.
        QTest::addColumn<bool>("useProxy");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("inMemory");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("kept");
        // Only this row and the next lead to a question: the proxy is in use, has a user, and no
        // password is in memory. Each of the other rows breaks one of these conditions.
        QTest::newRow("asked, typed") << true << "office user"
                                      << "" << true << true << "pw typed";
        QTest::newRow("asked, cancelled") << true << "office user"
                                          << "" << false << true << "";
        QTest::newRow("no proxy user") << true << ""
                                       << "" << true << false << "";
        QTest::newRow("proxy not used") << false << "office user"
                                        << "" << true << false << "";
        QTest::newRow("already in memory")
            << true << "office user"
            << "from http_proxy" << true << false << "from http_proxy";
    }
    void proxyPasswordAskedAtStart() {
        QFETCH(bool, useProxy);
        QFETCH(QString, user);
        QFETCH(QString, inMemory);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(QString, kept);
        // Kept so that the process gets its own bus address back at the end; later slots run in
        // the same environment.
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        THttpServerSetting s = DefaultSettings();
        s.UseProxy = useProxy;
        s.ProxyServer = "proxy.example";
        s.ProxyPort = 3128;
        s.ProxyUser = user.toStdString();
        s.ProxyPassword = inMemory.toStdString();
        StoreSettings(s);
        TFakePrompter prompter;
        prompter.Answer = answer;
        prompter.PasswordTyped = QStringLiteral("pw typed");
        TakeProxyPasswordAtStart(prompter);
        // The fake logs each question as its kind and its texts joined by "|". Comparing the whole
        // log proves that the question came exactly once and named server, port and user.
        if (asked) {
            QCOMPARE(prompter.Log,
                     QStringList{QString::fromUtf8("password|Larkpen-Vazivod Ovida|代理服务器 "
                                                   "proxy.example:3128 要求登录。\n用户 office "
                                                   "user 的密码 (不写入设置文件):")});
        } else {
            QCOMPARE(prompter.Log, QStringList{});
        }
        // A typed password ends up in the settings held in memory, a cancelled question leaves it
        // empty, and a password that was there before is not replaced.
        QCOMPARE(QString::fromStdString(CurrentSettings()->ProxyPassword), kept);
        StoreSettings(DefaultSettings());
        // A null array means the variable was not set before, so it is removed again and not left
        // behind as an empty value.
        if (bus.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    }

    void rowsFollowSessions() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        QTreeWidget* list = form.ConnectionList();
        QCOMPARE(list->columnCount(), 3);
        const char* titles[] = {"客户IP", "用户名", "状态"};
        const int widths[] = {120, 100, 200};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(list->headerItem()->text(i), QString::fromUtf8(titles[i]));
            QCOMPARE(list->columnWidth(i), widths[i]);
        }

        // Through the message handler, as the sessions send them.
        form.HandleMessage(kMsgSessionAdded, reinterpret_cast<plat::WParam>(&a_),
                           reinterpret_cast<plat::LParam>("127.0.0.1"));
        // The first parameter carries the session's address, which identifies the row; the second
        // carries the text as a char pointer.
        form.HandleMessage(kMsgSessionAdded, reinterpret_cast<plat::WParam>(&b_),
                           reinterpret_cast<plat::LParam>("127.0.0.2"));
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(Cell(form, 0, 0), QStringLiteral("127.0.0.1"));
        QCOMPARE(Cell(form, 1, 0), QStringLiteral("127.0.0.2"));
        QCOMPARE(Cell(form, 1, 1), QString());
        QCOMPARE(Cell(form, 1, 2), QString());
        // FindConnectionRow gives the row's current index or -1. An index is valid only until a
        // row above it goes, which the removal further down shows.
        QCOMPARE(form.FindConnectionRow(&b_), 1);
        QCOMPARE(form.FindConnectionRow(&c_), -1);

        service.UserNames[&b_] = "bob@hotmail.com";
        const std::string status = "正在登录...";
        // The user name is not part of the message. The form asks the service for it while
        // handling the status, so the fake has to know the name first.
        form.HandleMessage(kMsgSessionStatus, reinterpret_cast<plat::WParam>(&b_),
                           reinterpret_cast<plat::LParam>(status.c_str()));
        QCOMPARE(Cell(form, 1, 1), QStringLiteral("bob@hotmail.com"));
        QCOMPARE(Cell(form, 1, 2), QString::fromUtf8("正在登录..."));
        QCOMPARE(Cell(form, 0, 2), QString());

        // Messages for a session without a row change nothing.
        form.HandleMessage(kMsgSessionStatus, reinterpret_cast<plat::WParam>(&c_),
                           reinterpret_cast<plat::LParam>("x"));
        form.HandleMessage(kMsgSessionRemoved, reinterpret_cast<plat::WParam>(&c_), 0);
        QCOMPARE(list->topLevelItemCount(), 2);

        form.HandleMessage(kMsgSessionRemoved, reinterpret_cast<plat::WParam>(&a_), 0);
        QCOMPARE(list->topLevelItemCount(), 1);
        // With row 0 gone, the second session has moved up from 1 to 0, and lookups must follow.
        QCOMPARE(form.FindConnectionRow(&b_), 0);
        QCOMPARE(form.FindConnectionRow(&a_), -1);
        form.HandleMessage(kMsgSessionAdded, reinterpret_cast<plat::WParam>(&c_),
                           reinterpret_cast<plat::LParam>("10.0.0.3"));
        QCOMPARE(form.FindConnectionRow(&c_), 1);  // appended at the end
    }

    void enableRulesFollowTheService() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        QAction* start = form.ToolbarAction(kCmdStart);
        QAction* stop = form.ToolbarAction(kCmdStop);
        // The pointers are checked before they are used below; a missing action then fails the
        // test and does not crash it.
        QVERIFY(start && stop && form.ToolbarAction(kCmdOptions));
        QCOMPARE(start->toolTip(), QString::fromUtf8("启动"));
        QCOMPARE(stop->toolTip(), QString::fromUtf8("停止"));
        QCOMPARE(form.ToolbarAction(kCmdOptions)->toolTip(), QString::fromUtf8("选项"));
        QCOMPARE(form.StatusText(), QString::fromUtf8("服务已停止"));

        form.Start(true);
        QCOMPARE(service.Starts, 1);
        QVERIFY(form.ServiceRunning());
        QVERIFY(!start->isEnabled());
        QVERIFY(stop->isEnabled());
        QCOMPARE(form.StatusText(), QString::fromUtf8("服务已启动"));

        // The menu items are enabled as the toolbar's; a command that comes
        // all the same does nothing while the service runs.
        QVERIFY(!form.MenuAction(kCmdStart)->isEnabled());
        QVERIFY(form.MenuAction(kCmdStop)->isEnabled());
        // Command is called directly, past the disabled menu item, so the rule that a running
        // service is not started twice has to hold in the form and not only in the enabled state.
        form.Command(kCmdStart);
        QCOMPARE(service.Starts, 1);

        form.Command(kCmdStop);
        QCOMPARE(service.Stops, 1);
        QVERIFY(!form.ServiceRunning());
        QVERIFY(start->isEnabled());
        QVERIFY(!stop->isEnabled());
        QCOMPARE(form.StatusText(), QString::fromUtf8("服务已停止"));
        form.Command(kCmdStop);  // stopped already: nothing
        QCOMPARE(service.Stops, 1);
        QVERIFY(!form.MenuAction(kCmdStop)->isEnabled());
        QVERIFY(form.MenuAction(kCmdStart)->isEnabled());

        form.Command(kCmdStart);
        QCOMPARE(service.Starts, 2);
        QCOMPARE(form.StatusText(), QString::fromUtf8("服务已启动"));

        // Listening failed: stopped, the port message with its Help (the
        // port page, while the box is open), then the window.
        service.Port = 65536 + 110;
        // Makes the fake press Help while the box is open. The port set just above is 65536 + 110
        // = 65646 and must appear in full; cut to 16 bits it would read 110.
        prompter.PressHelp = true;
        form.HandleMessage(kMsgListenFailed, 0, 0);
        // The wait runs the event loop, so the box may also come after HandleMessage has returned.
        QTRY_COMPARE_WITH_TIMEOUT(prompter.Log.size(), 1, 5000);
        QCOMPARE(prompter.Log[0],
                 QString::fromUtf8("errorhelp|错误|65646端口已被占用. 请参照帮助\r\n"
                                   "并在选项对话框中设置新的端口."));
        QVERIFY(CurrentHelpWindow());
        QVERIFY(CurrentHelpWindow()->CurrentFile().endsWith("/02_PortSetup.htm"));
        // The help window is a window of its own, reached through a global function, so it is
        // closed here and not left open for the slots that follow.
        CurrentHelpWindow()->close();
        // The first stop was the Stop command's; the second comes from the failed listen.
        QCOMPARE(service.Stops, 2);
        QVERIFY(!form.ServiceRunning());
        QVERIFY(start->isEnabled());
        QVERIFY(!stop->isEnabled());
        QCOMPARE(form.StatusText(), QString::fromUtf8("服务已停止"));
        QVERIFY(form.isVisible());
    }

    // A port below 1024 without privilege: the box offers port 1110; taking
    // it stores and saves the port and starts the service on it at once.
    void privilegedPortOffersTheUnprivilegedOne() {
        const struct {
            const char* name;
            bool answer;
            int32_t wantPort;
            int wantStarts;
        } cases[] = {{"switch", true, 1110, 2}, {"cancel", false, 110, 1}};
        for (const auto& c : cases) {
            StoreSettings(DefaultSettings());
            TFakeService service;
            TFakePrompter prompter;
            TMainForm form(service, prompter);
            // Counts as the first start. Accepting the offer adds a second one on the new port;
            // cancelling leaves the count at 1 and the service stopped.
            form.Start(true);
            service.Error = 10013;
            service.Port = 110;
            prompter.Answer = c.answer;
            form.ListenFailed();
            QCOMPARE(prompter.Log.size(), 1);
            QCOMPARE(prompter.Log[0],
                     QString::fromUtf8("offer|错误|改用1110端口(&C)|110端口需要管理员权限才能使用 "
                                       "(1024以下的端口都是如此).\r\n是否改用1110端口? 改用后, "
                                       "请在邮件程序的帐号设置中将POP3端口也改为1110."));
            // On Cancel the stored port is still the default 110; on acceptance 1110 has been
            // stored before the service starts again.
            QCOMPARE(CurrentSettings()->POP3Port, c.wantPort);
            QCOMPARE(service.Starts, c.wantStarts);
            QCOMPARE(form.ServiceRunning(), c.answer);
            // The window is brought up whatever the answer was, so that the user sees the state
            // the service is left in.
            QVERIFY(form.isVisible());
        }
        // Another error names its WinSock text, with Help and no offer.
        StoreSettings(DefaultSettings());
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        service.Error = 10049;
        form.ListenFailed();
        QCOMPARE(prompter.Log, QStringList{QString::fromUtf8(
                                   "errorhelp|错误|110端口无法监听: [10049]: Address not "
                                   "available\r\n请参照帮助并在选项对话框中设置新的端口.")});
        StoreSettings(DefaultSettings());
    }

    // A new port chosen in the Options while the service runs: the service
    // starts again on it, at once without live sessions, else when the user
    // agrees. An unchanged port restarts nothing; a stopped service (after a
    // failed listen, say) starts on a new port.
    void newPortRestartsTheService() {
        // Each row is one visit to the options sheet. The stop, ask and start counts tell apart a
        // restart at once, a restart after a question, a plain start and no action.
        const struct {
            const char* name;
            bool running;
            const char* port;
            bool remote;
            int32_t live;
            bool answer;
            int wantStops;
            int wantAsks;
            int wantStarts = -1;  // -1: as many as stops
            bool runningAfter = true;
        } cases[] = {
            {"idle: at once", true, "1110", false, 0, true, 1, 0},
            {"live, agreed", true, "1110", false, 2, true, 1, 1},
            {"live, declined", true, "1110", false, 2, false, 0, 1},
            {"same port", true, "110", false, 0, true, 0, 0},
            {"remote switched on", true, "110", true, 0, true, 1, 0},
            {"stopped, new port: starts", false, "1110", false, 0, true, 0, 0, 1, true},
            {"stopped, same port: stays", false, "110", true, 0, true, 0, 0, 0, false},
        };
        for (const auto& c : cases) {
            StoreSettings(DefaultSettings());
            TFakeService service;
            TFakePrompter prompter;
            TMainForm form(service, prompter);
            form.Start(c.running);
            service.Count = c.live;
            prompter.Answer = c.answer;
            // Starting the form for a running case has already counted one start, so only the
            // difference is compared later.
            const int startsBefore = service.Starts;
            // The options sheet is modal, and Command returns only when it has closed. The timer
            // must therefore be set up first; it fires inside the sheet's own event loop, where
            // the sheet is the active modal widget.
            QTimer::singleShot(0, [&] {
                QWidget* sheet = QApplication::activeModalWidget();
                QVERIFY(sheet);
                sheet->findChild<QLineEdit*>(QStringLiteral("portEdit"))
                    ->setText(QString::fromUtf8(c.port));
                sheet->findChild<QCheckBox*>(QStringLiteral("allowRemoteCheck"))
                    ->setChecked(c.remote);
                // Queued, so the sheet is accepted only after this function has returned and no
                // longer touches its widgets.
                QMetaObject::invokeMethod(sheet, "accept", Qt::QueuedConnection);
            });
            form.Command(kCmdOptions);
            // The new settings are stored even when the user declines the restart; only the
            // running service stays as it was.
            QCOMPARE(CurrentSettings()->POP3Port, QString::fromUtf8(c.port).toInt());
            QCOMPARE(CurrentSettings()->AllowRemote, c.remote);
            QCOMPARE(service.Stops, c.wantStops);
            // With -1 each stop must be matched by one start: a restart gives 1 and 1, a declined
            // one 0 and 0. A stopped service that takes a new port has 0 stops and 1 start, so its
            // row names the number.
            QCOMPARE(service.Starts - startsBefore, c.wantStarts < 0 ? c.wantStops : c.wantStarts);
            QCOMPARE(static_cast<int>(prompter.Log.size()), c.wantAsks);
            if (c.wantAsks == 1) {
                QCOMPARE(prompter.Log[0],
                         QString::fromUtf8("ask|确认|端口设置已更改. 还有2个联接, "
                                           "重新启动服务会断开它们.\r\n现在重新启动服务吗?"));
            }
            QCOMPARE(form.ServiceRunning(), c.runningAfter);
        }
        StoreSettings(DefaultSettings());
    }

    // Stop with live sessions asks first; Cancel leaves the service running.
    void stopWithLiveSessionsAsks() {
        for (const bool answer : {false, true}) {
            TFakeService service;
            TFakePrompter prompter;
            TMainForm form(service, prompter);
            form.Start(true);
            service.Count = 2;
            prompter.Answer = answer;
            form.Command(kCmdStop);
            QCOMPARE(prompter.Log, QStringList{QString::fromUtf8(
                                       "ask|确认|还有2个联接, 停止服务会断开它们. 真的停止吗?")});
            // Cancel must not reach the service at all. Agreeing passes on exactly one stop,
            // although the fake still reports two live sessions.
            QCOMPARE(service.Stops, answer ? 1 : 0);
            QCOMPARE(form.ServiceRunning(), !answer);
        }
    }

    // A failure while the window is hidden: the error icon and the tooltip's
    // line, until the window is opened; with the window open neither.
    void hiddenFailureShowsTheErrorIconUntilOpened() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        form.Start(true);
        const QString mark = QString::fromUtf8("最近失败 ");
        form.HandleMessage(kMsgSessionAdded, reinterpret_cast<plat::WParam>(&a_),
                           reinterpret_cast<plat::LParam>("127.0.0.1"));
        form.HandleMessage(kMsgSessionFailed, reinterpret_cast<plat::WParam>(&a_),
                           reinterpret_cast<plat::LParam>("用户名或密码错误"));
        // The tooltip changes with the failure message itself, while the picture is looked at only
        // after the next call of UpdateTrayIcon.
        QVERIFY(form.TrayIcon()->toolTip().contains(mark));
        QVERIFY(form.TrayIcon()->toolTip().endsWith(QString::fromUtf8(": 用户名或密码错误")));
        form.UpdateTrayIcon();
        QCOMPARE(form.TrayAnimation().Shown(), TTrayAnimation::kErrorIcon);
        // Copies of one QIcon share their cache key, so equal keys mean that the tray really shows
        // this picture and not merely that the animation's state says so.
        QCOMPARE(form.TrayIcon()->icon().cacheKey(),
                 form.TrayIconPicture(TTrayAnimation::kErrorIcon).cacheKey());
        // Null icons also have equal keys, so without this check the comparison above would pass
        // if the picture had failed to load.
        QVERIFY(!form.TrayIconPicture(TTrayAnimation::kErrorIcon).isNull());

        form.ShowMainWindow(false);
        QVERIFY(!form.TrayIcon()->toolTip().contains(mark));
        form.UpdateTrayIcon();
        QCOMPARE(form.TrayAnimation().Shown(), TTrayAnimation::kProgramIcon);

        // Seen happening: no error state.
        form.HandleMessage(kMsgSessionAdded, reinterpret_cast<plat::WParam>(&b_),
                           reinterpret_cast<plat::LParam>("127.0.0.1"));
        // The window is open now, so the same failure that set the error icon before must leave
        // both tooltip and picture alone.
        form.HandleMessage(kMsgSessionFailed, reinterpret_cast<plat::WParam>(&b_),
                           reinterpret_cast<plat::LParam>("用户名或密码错误"));
        QVERIFY(!form.TrayIcon()->toolTip().contains(mark));
        form.UpdateTrayIcon();
        QCOMPARE(form.TrayAnimation().Shown(), TTrayAnimation::kProgramIcon);
        form.hide();
    }

    // A session that fails keeps its row, marked, with the reply's text, for
    // the hold after its session has gone; then the row goes by itself.
    void failedSessionRowStaysThenGoes() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        // Shortens the hold from its usual 15 seconds, so the test can wait for the real timer.
        form.SetFailedRowHoldMs(300);
        form.HandleMessage(kMsgSessionAdded, reinterpret_cast<plat::WParam>(&a_),
                           reinterpret_cast<plat::LParam>("127.0.0.1"));
        form.HandleMessage(kMsgSessionAdded, reinterpret_cast<plat::WParam>(&b_),
                           reinterpret_cast<plat::LParam>("127.0.0.2"));
        service.UserNames[&a_] = "bob";
        const char* reason = "User log in failed (maybe user bob not exists or password incorrect)";
        form.HandleMessage(kMsgSessionFailed, reinterpret_cast<plat::WParam>(&a_),
                           reinterpret_cast<plat::LParam>(reason));
        QCOMPARE(Cell(form, 0, 1), QStringLiteral("bob"));
        QCOMPARE(Cell(form, 0, 2), QString::fromUtf8("失败: ") + QString::fromUtf8(reason));
        QVERIFY(form.IsFailedRow(0));
        QVERIFY(!form.IsFailedRow(1));
        // The failed row is marked by the colour of its status text, column 2, as well as by the
        // prefix.
        QCOMPARE(form.ConnectionList()->topLevelItem(0)->foreground(2).color(),
                 QColor(0xB0, 0x00, 0x00));

        // The session goes: the row stays, answering to no session.
        QElapsedTimer held;
        // Started before the session is removed, so the measured time can only be longer than the
        // hold as the form counts it.
        held.start();
        form.HandleMessage(kMsgSessionRemoved, reinterpret_cast<plat::WParam>(&a_), 0);
        QCOMPARE(form.ConnectionList()->topLevelItemCount(), 2);
        QCOMPARE(form.FindConnectionRow(&a_), -1);
        // A new session at the same address gets a row of its own.
        form.HandleMessage(kMsgSessionAdded, reinterpret_cast<plat::WParam>(&a_),
                           reinterpret_cast<plat::LParam>("127.0.0.3"));
        // The held row is at 0 and the second session at 1, so the new row is at 2, although its
        // session has the same address as the held one had.
        QCOMPARE(form.FindConnectionRow(&a_), 2);
        // A live session's row goes at once.
        form.HandleMessage(kMsgSessionRemoved, reinterpret_cast<plat::WParam>(&b_), 0);
        // Three rows less the live one that went: the held row and the new session remain.
        QCOMPARE(form.ConnectionList()->topLevelItemCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(form.ConnectionList()->topLevelItemCount(), 1, 5000);
        // The row must not have gone early. The bound is 10 ms under the 300 ms hold to leave room
        // for timer rounding.
        QVERIFY(held.elapsed() >= 290);
        QCOMPARE(Cell(form, 0, 0), QStringLiteral("127.0.0.3"));
        // Both rows above it have gone, so the new session's row has moved from 2 to 0.
        QCOMPARE(form.FindConnectionRow(&a_), 0);
        // Fixes the hold used in normal operation, which this form had overridden.
        QCOMPARE(kFailedRowHoldMs, 15000);
    }

    // The status bar's second field and the tray tooltip: state, port and
    // live connections, following the service.
    void statusBarNamesPortAndCount() {
        StoreSettings(DefaultSettings());
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        service.Port = 1110;
        // The fake's port was changed after the form was built and sends no message, so the texts
        // pick it up only at this refresh.
        form.UpdateTrayIcon();
        QCOMPARE(form.PortAndCountText(), QString::fromUtf8("端口: 1110    联接: 0"));
        QCOMPARE(form.TrayIcon()->toolTip(),
                 QString::fromUtf8("Larkpen-Vazivod Ovida\n服务已停止, 端口 1110, 0个联接"));
        service.Listening = 40110;
        form.Start(true);
        service.Count = 2;
        form.UpdateTrayIcon();
        QCOMPARE(form.PortAndCountText(), QString::fromUtf8("端口: 40110    联接: 2"));
        QCOMPARE(form.TrayIcon()->toolTip(),
                 QString::fromUtf8("Larkpen-Vazivod Ovida\n服务已启动, 端口 40110, 2个联接"));
        // Set to 0 first, since the Stop command would otherwise ask before it stops.
        service.Count = 0;
        form.Command(kCmdStop);
        // No UpdateTrayIcon in between: the Stop command refreshes the field itself, and the
        // configured port takes the place of the listening one.
        QCOMPARE(form.PortAndCountText(), QString::fromUtf8("端口: 1110    联接: 0"));
    }

    // The log window shows the log file and follows what is added to it,
    // also after the file was renamed aside and started anew.
    void logWindowFollowsTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vazivod-ovida.log"));
        // The small limit makes the 20 filler lines below enough to have the file renamed to ".1"
        // and a new one begun.
        QVERIFY(SetLogFile(path.toStdString(), 400));
        WriteLog(4, "Thread 1: first line");
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        form.Command(kCmdLog);
        TLogWindow* window = form.LogWindow();
        QVERIFY(window && window->isVisible());
        QVERIFY(window->Text()->isReadOnly());
        // Checked without waiting: what was in the file before the window opened must be there as
        // soon as Command returns. Lines added later may take a moment, so those checks wait.
        QVERIFY(window->Text()->toPlainText().endsWith(QStringLiteral("Thread 1: first line")));
        WriteLog(3, "Thread 1: second line");
        QTRY_VERIFY_WITH_TIMEOUT(
            window->Text()->toPlainText().endsWith(QStringLiteral("Thread 1: second line")), 5000);
        for (int i = 0; i < 20; ++i) WriteLog(4, "Thread 1: filler " + std::to_string(i));
        QVERIFY(QFile::exists(path + QStringLiteral(".1")));
        // The last line was written after the rename, so it appears only if the window has gone
        // over from the renamed file to the new one.
        QTRY_VERIFY_WITH_TIMEOUT(
            window->Text()->toPlainText().endsWith(QStringLiteral("Thread 1: filler 19")), 5000);
        SetLogFile("");
        form.Command(kCmdLog);  // the same window again
        // A second Log command must find the window that is already open; a new one would change
        // the pointer.
        QCOMPARE(form.LogWindow(), window);
        window->close();
    }

    void menuTextsAndTrayMenu() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        const struct {
            int id;
            const char* text;
        } items[] = {{kCmdStart, "启动服务(&S)"},  {kCmdStop, "停止服务(&T)"},
                     {kCmdOptions, "设置(&O)..."}, {kCmdLog, "查看日志(&L)..."},
                     {kCmdExit, "退出(&X)"},       {kCmdHelp, "帮助主题(&H)"},
                     {kCmdAbout, "关于(&A)..."}};
        for (const auto& item : items) {
            // Stops with the item's text if the action is missing, before the next line uses the
            // pointer.
            QVERIFY2(form.MenuAction(item.id), item.text);
            QCOMPARE(form.MenuAction(item.id)->text(), QString::fromUtf8(item.text));
        }
        QMenu* tray = form.TrayPopup();
        QCOMPARE(form.TrayIcon()->contextMenu(), tray);
        QVERIFY(form.TrayIcon()->toolTip().startsWith(QStringLiteral("Larkpen-Vazivod Ovida\n")));
        // "显示主窗口", then the service menu's own items (the same actions).
        const QList<QAction*> actions = tray->actions();
        // Two separators are counted among the eight entries: the item that shows the window, a
        // separator, four items of the service menu, a separator, and Exit.
        QCOMPARE(actions.size(), 8);
        QCOMPARE(actions[0]->text(), QString::fromUtf8("显示主窗口(&W)"));
        QCOMPARE(tray->defaultAction(), actions[0]);
        QVERIFY(actions[1]->isSeparator());
        // The same QAction objects as in the window's menu, not copies with equal texts, so
        // enabling or disabling one shows in both menus.
        QCOMPARE(actions[2], form.MenuAction(kCmdStart));
        QCOMPARE(actions[3], form.MenuAction(kCmdStop));
        QCOMPARE(actions[7], form.MenuAction(kCmdExit));
        QVERIFY(actions[6]->isSeparator());
        // Building the form must not show it; the first entry of the tray menu does that.
        QVERIFY(!form.isVisible());
        actions[0]->trigger();
        QVERIFY(form.isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral("Larkpen-Vazivod Ovida"));
    }

    // Without a tray the window is an ordinary one: it says so, minimising
    // keeps it, and closing asks whether to quit (the live count when there
    // are connections).
    void withoutTrayTheWindowIsTheProgram() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        QSignalSpy finished(&form, &TMainForm::Finished);
        form.Start(true);
        // Set before the window is shown, so that it comes up as an ordinary window with its note
        // and without a tray icon.
        form.SetWithoutTray();
        form.ShowMainWindow(true);
        QVERIFY(form.WithoutTray());
        QVERIFY(!form.TrayIcon()->isVisible());
        QCOMPARE(form.NoTrayNote(), QString::fromUtf8("没有系统托盘: 关闭本窗口将退出程序"));

        form.setWindowState(Qt::WindowMinimized);
        // Handles the state change first and then whatever that handling has posted, so a hide put
        // off to the event loop would be seen by the check below.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(form.isVisible());
        form.setWindowState(Qt::WindowNoState);

        prompter.Answer = false;
        // A declined question makes close() return false: the close event was refused, the window
        // stays, and Finished is not emitted.
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        QCOMPARE(prompter.Log, QStringList{QString::fromUtf8(
                                   "ask|确认|没有系统托盘, 关闭窗口将退出程序. 真的退出吗?")});
        QCOMPARE(finished.count(), 0);
        service.Count = 2;
        prompter.Answer = true;
        form.close();
        // Only the last entry is compared because the declined question is still in the log. With
        // two live sessions the text that names the count takes the place of the one about the
        // missing tray.
        QCOMPARE(prompter.Log.last(), QString::fromUtf8("ask|确认|还有2个联接,真的退出吗?"));
        QCOMPARE(finished.count(), 1);
        QVERIFY(form.TornDown());
        QCOMPARE(service.Stops, 1);
    }

    // With a tray nothing of that: closing hides, and nothing is asked.
    void withTrayClosingHides() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        form.ShowMainWindow(true);
        // The close event is accepted, although the program goes on without a visible window.
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        QVERIFY(prompter.Log.isEmpty());
        QCOMPARE(form.NoTrayNote(), QString());
    }

    void aboutBox() {
        TAboutDialog about(nullptr);
        QCOMPARE(about.windowTitle(), QString::fromUtf8("关于"));
        // The button must already have the focus when the box is built, so that it can be
        // confirmed from the keyboard. The cast gives null if something else has the focus.
        auto* ok = qobject_cast<QPushButton*>(about.focusWidget());
        QVERIFY(ok);
        QCOMPARE(ok->text(), QString::fromUtf8("确定"));
        QStringList texts;
        for (QLabel* l : about.findChildren<QLabel*>()) texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("Larkpen-Vazivod Ovida")));
        // Exactly one label must begin with the word for version and a digit. The number itself is
        // left open, so a new version needs no change here.
        QVERIFY(texts.filter(QRegularExpression(QString::fromUtf8("^版本 \\d"))).size() == 1);
    }

    void exitAsksWithTheLiveCount() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        form.Start(true);
        QSignalSpy finished(&form, &TMainForm::Finished);

        service.Count = 2;
        prompter.Answer = false;  // Cancel
        form.Command(kCmdExit);
        // The question comes from the live count alone. After Cancel the service, its threads and
        // the window are as before, which the checks below confirm one by one.
        QCOMPARE(prompter.Log, QStringList{QString::fromUtf8("ask|确认|还有2个联接,真的退出吗?")});
        QVERIFY(!form.TornDown());
        QVERIFY(form.ServiceRunning());
        QCOMPARE(service.Stops, 0);
        QCOMPARE(finished.count(), 0);

        prompter.Answer = true;
        form.Command(kCmdExit);
        QVERIFY(form.TornDown());
        // One stop and one wait for the workers, then a single Finished signal: the tear-down must
        // run once only, though the live count is still 2.
        QCOMPARE(service.Stops, 1);
        QCOMPARE(service.WorkerWaits, 1);
        QCOMPARE(finished.count(), 1);
        // A normal exit saves the settings; sessionEndStopsWithoutSaving checks the opposite for
        // the same file.
        QVERIFY(QFile::exists(config_.path() + "/Quorvin/Larkpen/PellamSetting.reg"));
        form.Command(kCmdStart);  // nothing after the tear-down
        QCOMPARE(service.Starts, 1);
    }

    void exitWithoutConnectionsAsksNothing() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        form.Start(true);
        form.Command(kCmdStop);
        QSignalSpy finished(&form, &TMainForm::Finished);
        form.Command(kCmdExit);
        QVERIFY(prompter.Log.isEmpty());
        QCOMPARE(service.Stops, 1);  // stopped already: not stopped again
        QCOMPARE(finished.count(), 1);
    }

    // The desktop session ends the loop: the service's threads are stopped,
    // nothing is saved, and the window's close does not refuse the end.
    void sessionEndStopsWithoutSaving() {
        const QString file = config_.path() + "/Quorvin/Larkpen/PellamSetting.reg";
        // Earlier slots that leave through Exit write this file, so it is removed first; only then
        // does its absence at the end prove that nothing was saved.
        QFile::remove(file);
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        form.Start(true);
        form.ShowMainWindow(true);
        QVERIFY(form.close());
        form.EndWithoutSaving();
        QVERIFY(form.TornDown());
        QCOMPARE(service.Stops, 1);
        QCOMPARE(service.WorkerWaits, 1);
        QVERIFY(!QFile::exists(file));
        QVERIFY(prompter.Log.isEmpty());
    }

    void trayFramesCycleWhileConnected() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        // Compares the picture in the tray itself; the checks of Shown() cover the animation's
        // state. Both are needed, since the state could move on while the icon stays.
        auto shownIs = [&form](int index) {
            return form.TrayIcon()->icon().cacheKey() == form.TrayIconPicture(index).cacheKey();
        };
        QVERIFY(shownIs(TTrayAnimation::kProgramIcon));
        form.UpdateTrayIcon();  // idle: nothing to change
        QCOMPARE(form.TrayAnimation().Shown(), TTrayAnimation::kProgramIcon);

        service.Count = 1;
        // Four ticks with one live session run through the three frames and back to the first, so
        // the wrap from 2 to 0 is covered.
        for (int expected : {0, 1, 2, 0}) {
            form.UpdateTrayIcon();
            QCOMPARE(form.TrayAnimation().Shown(), expected);
            QVERIFY(shownIs(expected));
        }
        service.Count = 0;
        form.UpdateTrayIcon();
        QVERIFY(shownIs(TTrayAnimation::kProgramIcon));
        // The phase carries on where it stopped.
        service.Count = 3;
        form.UpdateTrayIcon();
        // Frame 0 was the last one before the pause, so 1 comes next.
        QCOMPARE(form.TrayAnimation().Shown(), 1);
        service.Count = -1;  // not positive: the program icon
        form.UpdateTrayIcon();
        QVERIFY(shownIs(TTrayAnimation::kProgramIcon));
    }

    void trayAnimationReportsOnlyChanges() {
        // Tick returns the picture to show or -1 when it is the same as before. Ticks that show a
        // frame move the phase, idle ones do not: after frames 0 and 1 it stands at 2 and is still
        // 2 two idle ticks later.
        TTrayAnimation a;
        QCOMPARE(a.Tick(0), -1);
        QCOMPARE(a.Tick(5), 0);
        QCOMPARE(a.Tick(5), 1);
        QCOMPARE(a.Tick(0), TTrayAnimation::kProgramIcon);
        QCOMPARE(a.Tick(0), -1);
        QCOMPARE(a.Phase(), 2);
    }

    void secondCopyStartsAndWaits() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        service.Ready = true;
        // The form was never started, so the message itself has to start the service; -1 is the
        // answer for a service that got ready.
        QCOMPARE(form.HandleMessage(kMsgSecondCopy, 0, 0), plat::LResult(-1));
        QCOMPARE(service.Starts, 1);
        QCOMPARE(form.StatusText(), QString::fromUtf8("服务已启动"));
        service.Ready = false;
        // Running but not ready: the answer is 0, and no second start is made to get there.
        QCOMPARE(form.AnswerSecondCopy(), plat::LResult(0));
        QCOMPARE(service.Starts, 1);  // running already
    }

    void closeAndMinimiseHide() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        form.ShowMainWindow(true);
        QVERIFY(form.isVisible());
        form.close();
        QVERIFY(!form.isVisible());
        QVERIFY(!form.TornDown());
        form.ShowMainWindow(false);
        QVERIFY(form.isVisible());
        form.showMinimized();
        // The window system may report the minimised state later, so the test waits for the hide
        // and does not check it at once.
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 5000);
        form.ShowMainWindow(true);
        QVERIFY(form.isVisible());
        // Being visible is not enough: a window that was hidden while minimised would come back
        // minimised unless that state is cleared.
        QVERIFY(!(form.windowState() & Qt::WindowMinimized));
    }

    void placementIsKept() {
        TFakeService service;
        TFakePrompter prompter;
        THttpServerSetting s = DefaultSettings();
        s.WindowLeft = 40;
        s.WindowTop = 50;
        s.WindowWidth = 500;
        s.WindowHeight = 300;
        StoreSettings(s);
        TMainForm form(service, prompter);
        // Checked before the window is shown, so the size comes from the constructor; the settings
        // therefore have to be stored before the form is built.
        QCOMPARE(form.size(), QSize(500, 300));
        form.ShowMainWindow(true);
        // Qt delivers the resize event of a visible window during this call, so the new size is in
        // the settings at once. For a hidden window the event would wait until it is shown.
        form.resize(520, 310);
        QCOMPARE(CurrentSettings()->WindowWidth, 520);
        QCOMPARE(CurrentSettings()->WindowHeight, 310);
        StoreSettings(DefaultSettings());
    }

    // Other threads' messages arrive through the platform queue while Qt's
    // loop runs: a worker's synchronous sends come back answered.
    void messagesFromAnotherThread() {
        TFakeService service;
        TFakePrompter prompter;
        TMainForm form(service, prompter);
        TPlatBridge bridge([&form](uint32_t m, plat::WParam w, plat::LParam l) {
            return form.HandleMessage(m, w, l);
        });
        QVERIFY(MainWindow.load() != 0);
        // Building the bridge publishes its window in the global that NotifyMainWindow sends to,
        // so worker threads need no reference to the form.
        QCOMPARE(MainWindow.load(), bridge.Window());
        std::atomic<int> sent{0};
        std::thread worker([&] {
            // Does not return until the main thread has handled the message, so sent reaches 1
            // only after the row has been added.
            NotifyMainWindow(kMsgSessionAdded, &a_, "127.0.0.9");
            sent = 1;
            NotifyMainWindow(kMsgSessionStatus, &a_, "正在接收邮件");
            sent = 2;
        });
        // This wait runs the main thread's event loop, which is what answers the worker. Joining
        // first would block both threads, each waiting for the other.
        QTRY_COMPARE_WITH_TIMEOUT(sent.load(), 2, 10000);
        worker.join();
        QCOMPARE(form.ConnectionList()->topLevelItemCount(), 1);
        // Widgets are read only after the join, in the main thread; the worker itself touches no
        // part of the form.
        QCOMPARE(Cell(form, 0, 0), QStringLiteral("127.0.0.9"));
        QCOMPARE(Cell(form, 0, 2), QString::fromUtf8("正在接收邮件"));

        std::thread remover([&] {
            NotifyMainWindow(kMsgSessionRemoved, &a_, nullptr);
            sent = 3;
        });
        QTRY_COMPARE_WITH_TIMEOUT(sent.load(), 3, 10000);
        remover.join();
        QCOMPARE(form.ConnectionList()->topLevelItemCount(), 0);

        // Takes the window out of the global while the form still exists, so nothing is sent to it
        // any more when the form is destroyed.
        bridge.Detach();
        QCOMPARE(MainWindow.load(), plat::Window(0));
    }
};

// Builds a QApplication, which the widgets need, and runs the slots. The class has Q_OBJECT but is
// defined in a source file, so the moc output has to be included after it.
QTEST_MAIN(MainFormTest)
#include "test_mainform.moc"
