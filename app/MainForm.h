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

#include "app/MainFormLogic.h"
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
    void SetFailedRowHoldMs(int ms) { logic_.SetFailedRowHoldMs(static_cast<uint32_t>(ms)); }
    bool IsFailedRow(int row) const;

    // The Exit command's tear-down has run.
    bool TornDown() const { return logic_.TornDown(); }
    // For an end the Exit command did not start (the desktop session ends):
    // the service is stopped so that its threads end, nothing is saved.
    void EndWithoutSaving();

    bool ServiceRunning() const { return logic_.ServiceRunning(); }
    QTreeWidget* ConnectionList() const { return list_; }
    QAction* ToolbarAction(int id) const;
    QAction* MenuAction(int id) const;
    QMenu* TrayPopup() const { return trayPopup_; }
    QString NoTrayNote() const;
    QString StatusText() const;
    TLogWindow* LogWindow() const;
    // The status bar's second field: the port and the live connections.
    QString PortAndCountText() const;
    const TTrayAnimation& TrayAnimation() const { return logic_.TrayAnimation(); }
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

    void ShowServiceState();
    // Draws row `index` as the logic has it.
    void DrawRow(int index);
    // The held rows whose time is up go; the timer is set for the next.
    void ExpireRows();
    // The port and count field and the tray tooltip, from the service.
    void ShowActivity();
    void RecordPlacement();
    void ReportSettingsFailure(const std::string& failure);
    void RestartOnNewPort(const THttpServerSetting& before);
    // On the desktop's notification service where there is one, else as
    // the tray icon's own message.
    void ShowFailureNotice(const TFailureNotice& notice);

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
    TMainFormLogic logic_;
    std::array<QIcon, TTrayAnimation::kIconCount> trayIcons_;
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
    QTimer* holdTimer_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<TLogWindow> logWindow_;
};
