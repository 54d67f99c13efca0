// The main window: menu, toolbar (Start, Stop, Options), the list of live
// POP3 connections and a status bar; with it the tray icon, which is how the
// program mostly shows itself. Other threads reach it through window messages
// (see TPlatBridge); everything here runs on the user-interface thread.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdint>

#include "app/TrayAnimation.h"
#include "platform/platform.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QToolBar;
class TPrompter;
class TServiceControl;
class TLogWindow;
struct THttpServerSetting;

// Command ids of the menu bar, the tray menu and the toolbar buttons.
enum : int {
    kCmdStart = 10001,
    kCmdStop = 10002,
    kCmdOptions = 10003,
    kCmdExit = 10004,
    kCmdAbout = 20001,
    kCmdHelp = 20002,
    kCmdLog = 20003,
};

// A second copy of the program asks the running one to start its service.
constexpr uint32_t kMsgSecondCopy = 1125;
constexpr uint32_t kSecondCopyWaitMs = 1000;
// How long the Exit command waits for the workers to release their sessions.
constexpr uint32_t kExitWorkerWaitMs = 3000;
constexpr int kTrayTimerMs = 500;

inline constexpr const char* kMainWindowTitle = "Larkpen-Vazivod Ovida";
inline constexpr const char* kStatusStopped = "服务已停止";
inline constexpr const char* kStatusStarted = "服务已启动";
inline constexpr const char* kExitQuestionFormat = "还有%1个联接,真的退出吗?";
inline constexpr const char* kExitQuestionCaption = "确认";
inline constexpr const char* kNoTrayNote = "没有系统托盘: 关闭本窗口将退出程序";
inline constexpr const char* kCloseQuitsQuestion = "没有系统托盘, 关闭窗口将退出程序. 真的退出吗?";
inline constexpr const char* kShowWindowText = "显示主窗口(&W)";
inline constexpr const char* kListenFailedCaption = "错误";
// The second field of the status bar, and the tray icon's tooltip.
inline constexpr const char* kPortAndCountFormat = "端口: %1    联接: %2";
inline constexpr const char* kTrayTooltipFormat = "%1\n%2, 端口 %3, %4个联接";
// The status of a row whose session failed, kept for a while.
inline constexpr const char* kFailedStatusFormat = "失败: %1";
// How long the row of a failed session stays after its session has gone.
constexpr int kFailedRowHoldMs = 15000;
inline constexpr const char* kRestartQuestionFormat =
    "POP3端口设置已更改. 还有%1个联接, 重新启动服务会断开它们.\r\n现在重新启动服务吗?";

class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    TMainForm(TServiceControl& service, TPrompter& prompter);
    ~TMainForm() override;

    // The rest of the window's creation, once other threads can reach it:
    // start the service when asked, and the tray timer.
    void Start(bool autoStartService);
    // Adds the tray icon (the caller has made sure that a tray is there).
    void ShowTrayIcon();
    // No tray appeared: the window is an ordinary one (closing it asks
    // whether to quit, minimising minimises) and its status bar says why.
    void SetWithoutTray();
    bool WithoutTray() const { return withoutTray_; }

    // The messages of other threads: the session rows, a failed listen and
    // the second copy's request.
    plat::LResult HandleMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam);

    // Menu, tray menu and toolbar commands, by id; other ids do nothing.
    void Command(int id);
    // Shows the window; toForeground also raises and activates it.
    void ShowMainWindow(bool toForeground = true);
    // The second copy's request (kMsgSecondCopy): start the service if it is stopped,
    // then wait up to 1000 ms for it to listen: -1 when it does, else 0.
    plat::LResult AnswerSecondCopy();
    // Listening failed (kMsgListenFailed): stop, tell the user (for a port that needs
    // privilege, offer port 1110 at once), show the window.
    void ListenFailed();
    // One tick of the 500-ms timer.
    void UpdateTrayIcon();
    bool StartServiceUI();
    bool StopServiceUI();

    int FindConnectionRow(const void* session) const;
    void AddConnectionRow(const void* session, const QString& peerAddress);
    void UpdateConnectionRow(const void* session, const QString& status);
    // The session failed: its row shows the reason, marked, and stays for
    // FailedRowHoldMs after the session has gone.
    void FailConnectionRow(const void* session, const QString& reason);
    void DeleteConnectionRow(const void* session);
    // Tests shorten the hold.
    void SetFailedRowHoldMs(int ms) { failedRowHoldMs_ = ms; }
    bool IsFailedRow(int row) const;

    // The Exit command's tear-down has run.
    bool TornDown() const { return tornDown_; }
    // For an end the Exit command did not start (the desktop session ends):
    // the service is stopped so that its threads end, nothing is saved.
    void EndWithoutSaving();

    bool ServiceRunning() const { return serviceRunning_; }
    QTreeWidget* ConnectionList() const { return list_; }
    QAction* ToolbarAction(int id) const;
    QAction* MenuAction(int id) const;
    QMenu* TrayPopup() const { return trayPopup_; }
    QString NoTrayNote() const;
    QString StatusText() const;
    TLogWindow* LogWindow() const;
    // The status bar's second field: the port and the live connections.
    QString PortAndCountText() const;
    const TTrayAnimation& TrayAnimation() const { return animation_; }
    QSystemTrayIcon* TrayIcon() const { return tray_; }
    const QIcon& TrayIconPicture(int index) const { return trayIcons_[static_cast<size_t>(index)]; }

  signals:
    // The tear-down is done: the event loop may end.
    void Finished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void createActions();
    void createMenus();
    void createToolbar();
    void createConnectionList();
    void createStatusBar();
    void createTrayIcon();

    void ShowServiceState(bool running);
    // The port and count field and the tray tooltip, from the service.
    void ShowActivity();
    void RecordPlacement();
    void SaveSettingsReporting();
    void SwitchPort(int32_t port);
    // After the Options: a running service whose port or remote choice
    // changed starts again with the new one, at once when no session is
    // live, else when the user agrees.
    void RestartOnNewPort(const THttpServerSetting& before);

    void StartCommand();
    void StopCommand();
    void OptionsCommand();
    void ExitCommand();
    void AboutCommand();
    void HelpCommand();
    void LogCommand();
    void TearDown();

    plat::LResult OnSessionAdded(plat::WParam wParam, plat::LParam lParam);
    plat::LResult OnSessionStatus(plat::WParam wParam, plat::LParam lParam);
    plat::LResult OnSessionRemoved(plat::WParam wParam, plat::LParam lParam);
    plat::LResult OnSessionFailed(plat::WParam wParam, plat::LParam lParam);
    plat::LResult OnListenFailed(plat::WParam wParam, plat::LParam lParam);
    plat::LResult OnSecondCopy(plat::WParam wParam, plat::LParam lParam);

    TServiceControl& service_;
    TPrompter& prompter_;
    bool serviceRunning_ = false;
    bool tornDown_ = false;
    TTrayAnimation animation_;
    std::array<QIcon, 4> trayIcons_;
    QIcon appIcon_;

    QAction* startAction_ = nullptr;  // toolbar buttons
    QAction* stopAction_ = nullptr;
    QAction* optionsAction_ = nullptr;
    QMenu* trayPopup_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* activity_ = nullptr;
    QLabel* noTray_ = nullptr;
    bool withoutTray_ = false;
    QMenu* serviceMenu_ = nullptr;
    int failedRowHoldMs_ = kFailedRowHoldMs;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<TLogWindow> logWindow_;
};
