// The program's shell: the command line, the single-instance socket and the
// second copy's requests, the help pages and how their viewer is started.
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <thread>

#include "Option/Help.h"
#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "app/StartupActions.h"
#include "platform/local_socket.h"
#include "platform/process.h"

// Qt runs the private slots in order as separate tests. The first ones feed tables of arguments to
// the parsers and compare plain results, while the later ones start real processes or open real
// local sockets in temporary folders. The socket tests need the Qt event loop to turn while the
// other side waits, so they poll with QTRY macros instead of blocking. A test that changes the
// environment or skips for want of a program or of root does so within its own body.
class ShellTest : public QObject {
    Q_OBJECT

  private slots:
    // The rows fix the matching rule: one leading dash or slash, any letter case, the whole word,
    // at any position. So "-show2" and "--show" leave the flag off, while a repeated "-show" after
    // "junk" still sets it.
    void commandLineTable() {
        const struct {
            std::vector<std::string> args;
            bool show;
        } cases[] = {
            {{}, false},
            {{"-show"}, true},
            {{"/show"}, true},
            {{"-SHOW"}, true},
            {{"/Show"}, true},
            {{"-start"}, false},
            {{"/START", "x"}, false},
            {{"-show2"}, false},
            {{"show"}, false},
            {{"--show"}, false},
            {{"-sh ow"}, false},
            {{"junk", "-show", "-show"}, true},
            {{"-start", "/show"}, true},
        };
        for (const auto& c : cases) {
            const TStartFlags f = ParseCommandLine(c.args);
            QCOMPARE(f.ShowAtStart, c.show);
            QVERIFY(f.AutoStartService);  // every run starts the service
        }
    }

    void startupActionsList() {
        QCOMPARE(ParseStartupActions(""), std::vector<std::string>{});
        QCOMPARE(ParseStartupActions("main"), std::vector<std::string>{"main"});
        // Splitting this at the commas gives five pieces, two of them empty. The empty ones are
        // dropped and the order is kept, so three actions remain.
        const std::vector<std::string> want{"options0", "options2", "about"};
        QCOMPARE(ParseStartupActions("options0,,options2,about,"), want);
    }

    // Help follows the same whole-word, case-blind matching, but with its own spellings: "help"
    // without a prefix and "--helpme" are both ignored.
    void helpSwitchTable() {
        const struct {
            std::vector<std::string> args;
            bool help;
        } cases[] = {
            {{}, false},        {{"--help"}, true},      {{"-h"}, true},    {{"/?"}, true},
            {{"--HELP"}, true}, {{"-show", "-h"}, true}, {{"help"}, false}, {{"--helpme"}, false},
        };
        for (const auto& c : cases) QCOMPARE(ParseCommandLine(c.args).Help, c.help);
    }

    // --help prints the usage and ends, touching neither display nor settings.
    void helpPrintsTheUsage() {
        const QString program = QCoreApplication::applicationDirPath() + "/vazivod-ovida";
        if (!QFile::exists(program)) QSKIP("the tray program is not built beside the tests");
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With both display variables gone and the xcb platform forced, creating a GUI application
        // would abort. A normal exit with status 0 therefore shows that the usage was printed
        // before that point.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        run.setProcessEnvironment(env);
        run.start(program, {QStringLiteral("--help")});
        QVERIFY(run.waitForFinished(10000));
        // This comes before the exit code, which means nothing after a crash.
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        QVERIFY(out.startsWith(QStringLiteral("Usage: vazivod-ovida [-show] [--help]\n")));
        QVERIFY(out.contains(QStringLiteral("VAZIVOD_OVIDA_LOG")));
    }

    void helpFilesForPages() {
        const std::string f = "/opt/x y/help";
        // The "::" prefix is cut off and the rest is appended to the folder. An empty page, a path
        // that climbs out of the folder and text with shell characters all end at index.htm below.
        QCOMPARE(HelpFileForPage(f, "::/02_PortSetup.htm"), f + "/02_PortSetup.htm");
        QCOMPARE(HelpFileForPage(f, "::/03_OtherSetup.htm"), f + "/03_OtherSetup.htm");
        QCOMPARE(HelpFileForPage(f, ""), f + "/index.htm");
        QCOMPARE(HelpFileForPage(f, "::/../../etc/passwd"), f + "/index.htm");
        QCOMPARE(HelpFileForPage(f, "a;rm -rf ~"), f + "/index.htm");
        // Beside the program when the folder is there, else the installed place.
        QCOMPARE(HelpFolder("/nowhere/bin/vazivod-ovida"),
                 std::string("/nowhere/bin/../share/vazivod-ovida/help"));
        const std::string exe = QCoreApplication::applicationFilePath().toStdString();
        // Cuts the program's name off its path, so "/b/test" gives "/b/help".
        const std::string beside = exe.substr(0, exe.rfind('/')) + "/help";
        // The help folder need not be present beside the test program, so these checks run just
        // when its index page is found.
        if (QFile::exists(QString::fromStdString(beside + "/index.htm"))) {
            QCOMPARE(HelpFolder(exe), beside);
            QVERIFY(QFile::exists(QString::fromStdString(beside + "/02_PortSetup.htm")));
            QVERIFY(QFile::exists(QString::fromStdString(beside + "/03_OtherSetup.htm")));
        }
        const std::vector<std::string> cmd = HelpCommand("::/02_PortSetup.htm");
        // The second element is left unchecked because it depends on which help folder is in use.
        QCOMPARE(cmd.size(), size_t(2));
        QCOMPARE(cmd[0], std::string("xdg-open"));
    }

    // Arguments reach the program exactly, with no shell in between.
    void programGetsItsArgumentsUnchanged() {
        QTemporaryDir dir(QDir::tempPath() + "/tray test $(x) XXXXXX");
        QVERIFY(dir.isValid());
        // The file name itself holds a semicolon and a command, so a shell would split it and the
        // expected file would not appear.
        const QString out = dir.path() + "/out; touch injected";
        const std::string tricky = "a b; $(touch pwned) `id` 'q\" *";
        QVERIFY(plat::StartProgram({"python3", "-c",
                                    "import sys; open(sys.argv[1], 'w').write(sys.argv[2])",
                                    out.toStdString(), tricky}));
        // The program runs on its own after the start call, so its result is polled for. Existence
        // is not enough: opening creates an empty file before the text is written.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && QFile(out).size() > 0, 10000);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().toStdString(), tricky);
        QVERIFY(!QFile::exists(dir.path() + "/injected"));
        QVERIFY(!QFile::exists("pwned"));
        // A program that cannot be found is reported by the return value, as is an empty argument
        // list.
        QVERIFY(!plat::StartProgram({"no-such-program-vazivod"}));
        QVERIFY(!plat::StartProgram({}));
    }

    void socketPathIsPrivate() {
        QTemporaryDir runtime;
        // Owner-only rights are what make the runtime folder acceptable. The later call adds a
        // single execute bit for others, and that alone sends the path to /tmp.
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QCOMPARE(plat::LocalSocketPath("VazivodOvida"),
                 (runtime.path() + "/VazivodOvida").toStdString());
        // A runtime folder others may enter is not used: the private /tmp folder is.
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ExeOther);
        // A name of its own keeps this folder apart from the one the "VazivodOvida" name would
        // give.
        const std::string fallback = plat::LocalSocketPath("VazivodOvidaTest");
        QVERIFY(QString::fromStdString(fallback).startsWith("/tmp/VazivodOvidaTest-"));
        const QFileInfo folder(QString::fromStdString(fallback.substr(0, fallback.rfind('/'))));
        QVERIFY(folder.isDir());
        // Masks out the owner's bits, so mode 0700 leaves nothing and passes, while 0750 would
        // fail.
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        // The variable is process-wide and its folder is deleted when this test ends, so later
        // tests must not inherit it.
        qunsetenv("XDG_RUNTIME_DIR");
        QDir().rmdir(folder.filePath());
    }

    void secondCopyIsAnsweredAndShowsTheWindow() {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/VazivodOvida").toStdString();
        TInstanceClaim first = ClaimSingleInstance(path, 3000);
        QCOMPARE(first.Result, TInstanceCheck::Alone);
        int starts = 0, shows = 0;
        plat::LResult answer = -1;
        // The server takes over the listener that the first claim opened. Both callbacks capture
        // by reference, so changing the answer between rounds changes what the next copy receives.
        TInstanceServer server(
            first.Listener, path,
            [&] {
                ++starts;
                return answer;
            },
            [&] { ++shows; });

        for (int want : {-1, 0}) {
            answer = want;
            std::atomic<bool> done{false};
            TInstanceClaim second;
            // The claim blocks until it is answered, and the server answers from this thread's
            // event loop. Hence the second copy needs its own thread, and the polling must come
            // before the join.
            std::thread copy([&] {
                second = ClaimSingleInstance(path, 5000);
                done = true;
            });
            QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
            copy.join();
            // The result is read after the join, so it needs no lock; just the done flag is shared
            // while both threads run.
            QCOMPARE(second.Result, TInstanceCheck::Answered);
            QCOMPARE(second.StartAnswer, want);
            QCOMPARE(second.Listener, plat::kInvalidSocket);
        }
        // One start and one show for each of the two copies, whether the answer was -1 or 0.
        QCOMPARE(starts, 2);
        QCOMPARE(shows, 2);
    }

    void staleSocketIsReplaced() {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/VazivodOvida").toStdString();
        plat::SocketHandle crashed = plat::kInvalidSocket;
        // Closing a Unix socket leaves its file behind, which imitates a crashed copy: the path
        // exists but nobody listens. The claim must then replace the file and end up alone.
        QCOMPARE(plat::ListenLocalSocket(path, crashed), plat::LocalListenResult::Listening);
        plat::CloseLocalSocket(crashed);  // gone without removing its file
        QVERIFY(QFile::exists(QString::fromStdString(path)));
        TInstanceClaim claim = ClaimSingleInstance(path, 1000);
        QCOMPARE(claim.Result, TInstanceCheck::Alone);
        plat::SocketHandle again = plat::kInvalidSocket;
        // Being refused here shows that the claim's listener is live, and that a live socket is
        // not mistaken for a stale one.
        QCOMPARE(plat::ListenLocalSocket(path, again), plat::LocalListenResult::InUse);
        plat::CloseLocalSocket(claim.Listener);
        // A plain file in its place is never removed.
        plat::RemoveLocalSocket(path);
        QFile plain(QString::fromStdString(path));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // Failed, not InUse: a file that is not a socket is neither a running copy nor something
        // to clear away.
        QCOMPARE(plat::ListenLocalSocket(path, again), plat::LocalListenResult::Failed);
        QVERIFY(QFile::exists(QString::fromStdString(path)));
    }

    void anotherUserIsRefused() {
        // The shell test exits with 0 for root alone, and switching to another user id needs root.
        if (QProcess::execute("sh", {"-c", "[ \"$(id -u)\" = 0 ]"}) != 0) {
            QSKIP("needs root to connect as another user");
        }
        QTemporaryDir dir;
        // Temporary folders start out closed to other users, who could then not even reach the
        // socket.
        QFile::setPermissions(dir.path(), QFile::Permissions(0x7777));
        const std::string path = (dir.path() + "/VazivodOvida").toStdString();
        TInstanceClaim claim = ClaimSingleInstance(path, 1000);
        QCOMPARE(claim.Result, TInstanceCheck::Alone);
        int starts = 0;
        TInstanceServer server(
            claim.Listener, path,
            [&] {
                ++starts;
                return plat::LResult(-1);
            },
            [] {});
        // Let the other user reach the socket file, so that only the peer
        // check stands between it and the running copy.
        QFile::setPermissions(QString::fromStdString(path), QFile::Permissions(0x6666));
        QProcess other;
        // The group is changed first, since after giving up root the process could no longer do
        // it. A reset connection counts as an empty reply, because closing with unread data can
        // show up that way.
        other.start("python3", {"-c",
                                "import os,socket,sys\n"
                                "os.setgid(65534); os.setuid(65534)\n"
                                "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
                                "s.sendall(b'1125\\n'); s.settimeout(5)\n"
                                "try: d=s.recv(16)\n"
                                "except ConnectionResetError: d=b''\n"
                                "sys.stdout.write(repr(d))\n",
                                QString::fromStdString(path)});
        QVERIFY(other.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(server.RefusedCount() == 1, 10000);
        // The event loop above may already have noticed the exit, and waiting on a finished
        // process returns false.
        QVERIFY(other.state() == QProcess::NotRunning || other.waitForFinished(10000));
        // The request was sent in full, yet it neither reached the start callback nor drew a
        // single byte in reply.
        QCOMPARE(starts, 0);
        QCOMPARE(other.readAllStandardOutput(), QByteArray("b''"));
    }
};

// Builds a QCoreApplication, which supplies the event loop and the program's path without needing
// a display.
QTEST_GUILESS_MAIN(ShellTest)
#include "test_shell.moc"
