// The tray program's entry: the command line, the single-instance test, the
// settings, the main window with its tray icon, the loop, the end.
#include <QApplication>
#include <QElapsedTimer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Option/FirstStart.h"
#include "Option/OptionSheet.h"
#include "Option/OptionSheetPrompter.h"
#include "Option/Settings.h"
#include "Option/UiTranslation.h"
#include "SvcMan2/SvcMan2.h"
#include "ZSocket/ZSocket.h"
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/MainForm.h"
#include "app/PlatBridge.h"
#include "app/ServiceControl.h"
#include "app/SingleInstance.h"
#include "app/StartupActions.h"
#include "platform/local_socket.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

// A desktop may start its tray after the programs of the session: wait a
// while for one before giving up.
constexpr int kTrayWaitMs = 10000;
constexpr int kTrayPollMs = 200;
// The second copy waits for the running one's answers at most this long.
constexpr uint32_t kAskTimeoutMs = 3000;

bool WaitForSystemTray() {
    QElapsedTimer waited;
    waited.start();
    while (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (waited.elapsed() >= kTrayWaitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, kTrayPollMs);
        QThread::msleep(kTrayPollMs);
    }
    return true;
}

QtMessageHandler& QtHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

void SayNoDisplay() {
    std::fprintf(stderr, "%s\n", TrUi(kNoDisplayText).toLocal8Bit().constData());
}

// While the application is made: a display that cannot be opened is a fatal
// message of Qt's, which would abort; the program says why and ends instead.
void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (QtHandler() != nullptr) QtHandler()(type, context, message);
        return;
    }
    WriteLog(3, "Qt could not start: " + message.toStdString());
    SayNoDisplay();
    std::fflush(stderr);
    std::_Exit(kNoDisplayExitStatus);
}

}  // namespace

int main(int argc, char** argv) {
    const TStartFlags flags = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (flags.Help) {
        std::fputs(kTrayUsage, stdout);
        return 0;
    }
    plat::PrepareProcess();
    SetTrayProgramLog();
    LogOpenFileLimits();

    // A running copy is asked to start its service and show its window; this
    // copy then ends, before it has touched the display or the settings.
    const std::string socketPath = plat::LocalSocketPath(kWindowClassName);
    const TInstanceClaim claim = ClaimSingleInstance(socketPath, kAskTimeoutMs);
    if (claim.Result == TInstanceCheck::Answered) return 0;
    if (claim.Result == TInstanceCheck::NoSocket) {
        WriteLog(3, "Single instance: no private socket at '" + socketPath + "'");
    }

    // The settings choose the language of everything said from here on.
    LoadSettings();
    InstallUiLanguage(CurrentSettings()->Language);
    if (!DisplayNamed()) {
        WriteLog(3, "No display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        SayNoDisplay();
        return kNoDisplayExitStatus;
    }
    QtHandler() = qInstallMessageHandler(StartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(QtHandler());
    InstallUiLanguage(CurrentSettings()->Language);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("vazivod-ovida"));
    QApplication::setDesktopFileName(QStringLiteral("vazivod-ovida"));
    TMessageBoxPrompter prompter;

    TakeProxyPasswordAtStart(prompter);
    if (const std::string failure = TakeSettingsFailure(); !failure.empty()) {
        prompter.Error(nullptr, QString::fromStdString(failure),
                       QString::fromUtf8(kMainWindowTitle), false);
    }

    // Without a tray (stock GNOME, for one) the program goes on with its
    // main window as an ordinary window, after saying so.
    const bool hasTray = WaitForSystemTray();
    if (!hasTray) {
        WriteLog(3, "No system tray: the main window stays open instead");
        prompter.Error(nullptr, QStringLiteral("Shell Notify Failed!\n") + TrUi(kNoTrayGoesOnText),
                       QString::fromUtf8(kMainWindowTitle), true);
    }

    TPOP3Service service;
    TMainForm form(service, prompter);
    // MainWindow is in place before the service starts.
    TPlatBridge bridge([&form](uint32_t m, plat::WParam w, plat::LParam l) {
        return form.HandleMessage(m, w, l);
    });
    TInstanceServer instance(
        claim.Listener, socketPath, [&form] { return form.AnswerSecondCopy(); },
        [&form] { form.ShowMainWindow(false); });

    form.Start(flags.AutoStartService);
    if (hasTray) {
        form.ShowTrayIcon();
    } else {
        form.SetWithoutTray();
    }
    if (flags.ShowAtStart || !hasTray) form.ShowMainWindow(true);

    QObject::connect(&form, &TMainForm::Finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // The session manager's question is answered without stopping the
    // service or saving; when the session then ends, the loop ends too.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [](QSessionManager&) {});
    // A session that closes may only send a signal: the loop ends in order
    // (the service's threads stopped, nothing saved) instead of the process
    // vanishing in the middle of a session.
    if (const int fd = plat::TerminationDescriptor(); fd >= 0) {
        auto* termination = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
        QObject::connect(termination, &QSocketNotifier::activated, &app, [] {
            if (plat::TakeTermination()) QCoreApplication::quit();
        });
    }

    ScheduleStartupActions(form, prompter);
    // Nothing saved yet: the URL of the service is asked for at once.
    QTimer::singleShot(0, &form, [&form, &prompter] { ShowFirstStartOptions(&form, prompter); });

    app.exec();
    if (!form.TornDown()) form.EndWithoutSaving();
    bridge.Detach();
    return 0;
}
