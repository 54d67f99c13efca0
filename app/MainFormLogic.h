// What the main window decides, apart from any toolkit: which connection rows
// exist and what they show, the status bar's and the tray's texts, the tray
// animation, the questions of Exit and of a port change, the answer to a
// second copy and the choices after a failed listen. The Qt window and the
// Win32 window only draw what this says and forward the user's input.
// Texts are UTF-8. Time comes from plat::TickCount().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/ListenFailure.h"
#include "app/TrayAnimation.h"
#include "platform/platform.h"

class TServiceControl;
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
// The same while the SMTP service listens too.
inline constexpr const char* kPortsAndCountFormat = "端口: %1  SMTP: %2    联接: %3";
inline constexpr const char* kTrayTooltipSmtpFormat = "%1\n%2, 端口 %3, SMTP %4, %5个联接";
// In place of the SMTP port when its listen failed (the log says why).
inline constexpr const char* kSmtpPortUnusable = "端口不可用";
// The tooltip's last line while a failure waits to be seen: its time, its
// reason.
inline constexpr const char* kTrayFailureLineFormat = "\n最近失败 %1: %2";
// The desktop notification of a failure the user did not see happen.
inline constexpr const char* kFailureNoticeTitle = "连接失败";
inline constexpr const char* kFailureNoticeBodyFormat = "%1 (%2): %3";
// A cause is notified at most once in this time; its rows still show each.
constexpr uint32_t kFailureNoticeIntervalMs = 60000;
inline constexpr const char* kStopQuestionFormat = "还有%1个联接, 停止服务会断开它们. 真的停止吗?";
// The status of a row whose session failed, kept for a while.
inline constexpr const char* kFailedStatusFormat = "失败: %1";
// How long the row of a failed session stays after its session has gone.
constexpr int kFailedRowHoldMs = 15000;
inline constexpr const char* kRestartQuestionFormat =
    "端口设置已更改. 还有%1个联接, 重新启动服务会断开它们.\r\n现在重新启动服务吗?";

// Fills %1, %2, ... of a format with the texts in order.
std::string FillText(const char* format, const std::vector<std::string>& args);

class TMessagePrompter;
// The proxy's password at the program's start, for a ProxyUser set: from the
// desktop's secret store, else asked for once (then kept in memory, and in
// the store should one come up). Cancel leaves it unset: the proxy then
// refuses and the log says so.
void TakeProxyPasswordAtStart(TMessagePrompter& prompter);

struct TConnectionRow {
    // Null once a failed row's session has gone: the row answers to no session.
    const void* Session = nullptr;
    std::string PeerAddress;
    std::string UserName;
    std::string Status;  // what the status column shows
    std::string Reason;  // a failed row's reason, as the mail client was told
    bool Failed = false;
    uint32_t GoneAtMs = 0;  // when a failed row's session went
};

// After a failed listen: what to tell the user, and whether to offer the
// unprivileged port instead.
struct TListenFailurePrompt {
    std::string Text;
    std::string Caption;
    bool OffersSwitch = false;
    std::string SwitchChoice;  // the button's label when OffersSwitch
    int32_t SwitchPort = kUnprivilegedPOP3Port;
};

enum class TRestartChoice { None, Now, Ask };

// What a face shows for a failed row: a notification, when Show.
struct TFailureNotice {
    bool Show = false;
    std::string Title;
    std::string Body;
};

class TMainFormLogic {
  public:
    explicit TMainFormLogic(TServiceControl& service);

    // ---- the service
    bool ServiceRunning() const { return serviceRunning_; }
    // Nothing when it runs already; answers whether it runs.
    bool StartServiceUI();
    bool StopServiceUI();
    // The Stop command: a stopped service is left alone. The face asks
    // StopQuestion() first, when there is one.
    void StopCommand();
    // Empty when nothing needs asking (stopped, or no session live).
    std::string StopQuestion() const;
    // The state field of the status bar.
    const char* ServiceStateText() const;
    // The port the service listens on, else (stopped, or not yet up) the
    // configured one.
    std::string PortText() const;
    std::string PortAndCountText() const;
    // The SMTP port for the texts while the service runs: its number, or
    // kSmtpPortUnusable after a failed listen; empty when SMTP is off.
    std::string SmtpPortText() const;
    std::string TrayTooltip() const;
    // One tick of the tray timer: the icon to show now (TTrayAnimation's
    // numbers), or -1 when the one shown is still right.
    int TrayTick();
    const TTrayAnimation& TrayAnimation() const { return animation_; }

    // ---- questions before ending
    // The Exit command's question; empty when nothing needs asking.
    std::string ExitQuestion() const;
    // Closing a window that is the whole program (no tray): always asked.
    std::string CloseQuitsQuestion() const;
    // After the Options saved new settings: a running service whose ports or
    // remote choice changed starts again, at once when no session is live,
    // else when the user agrees to RestartQuestion(). A new port starts a
    // stopped service too: it is how a failed listen is put right.
    TRestartChoice RestartOnNewSettings(const THttpServerSetting& before) const;
    std::string RestartQuestion() const;
    void RestartServiceUI();

    // ---- other copies and failures
    // Start the service if it is stopped, then wait up to kSecondCopyWaitMs
    // for it to listen: -1 when it does, else 0. The wait handles nothing.
    plat::LResult AnswerSecondCopy();
    // The service could not listen: it is stopped, and this is what to say.
    // The port offered instead of a privileged one is free at this moment.
    TListenFailurePrompt ListenFailed();
    // The user took the offered port: stored, saved and the service started.
    // Returns what the settings could not save (empty when all went well).
    std::string SwitchPort(int32_t port);
    // Saves the settings; returns the failure to show, empty when none.
    std::string SaveSettingsTakingFailure();
    // The window's normal placement, recorded into the settings when it
    // changed (a minimised or maximised one means nothing to the next start).
    void RecordPlacement(int left, int top, int width, int height, bool normal);

    // ---- the end
    // Exit's tear-down: the service stopped, the workers given a moment to
    // release their sessions, the settings saved. Returns the save failure.
    std::string TearDown();
    // An end Exit did not start (the desktop session ends): the service is
    // stopped so its threads end; nothing is saved.
    void EndWithoutSaving();
    bool TornDown() const { return tornDown_; }

    // ---- rows: one per live session, in the order they started, and the
    // failed ones for kFailedRowHoldMs after their session went
    const std::vector<TConnectionRow>& Rows() const { return rows_; }
    int FindRow(const void* session) const;
    // Returns the new row's index (always the last).
    int AddRow(const void* session, const std::string& peerAddress);
    // Returns the row's index, -1 when the session has none.
    int UpdateRow(const void* session, const std::string& status);
    int FailRow(const void* session, const std::string& reason);
    // The session went: its row goes at once (the index is returned), or, a
    // failed one, stays without a session (-1).
    int RemoveRow(const void* session);
    // Failed rows whose hold has run out go: their indices, last first, so
    // that a face can take them out one by one.
    std::vector<int> ExpireRows();
    // Milliseconds until the next held row goes; -1 when none is held.
    int32_t NextExpiryMs() const;
    // Tests shorten the hold.
    void SetFailedRowHoldMs(uint32_t ms) { holdMs_ = ms; }

    // ---- failures the user did not see happen
    // Row `index` has just failed. With the window hidden, the tray turns to
    // the error icon and its tooltip names the failure until the window is
    // opened, and a notification says it, once a minute per cause at most.
    TFailureNotice NoticeFailure(int index, bool windowShown);
    // The window was opened: the failures have been seen.
    void WindowShown() { failureUnseen_ = false; }
    bool FailureUnseen() const { return failureUnseen_; }
    // The local time as "YYYY-MM-DD HH:MM:SS" (tests set their own).
    void SetLocalTimeSource(std::function<std::string()> source) { localTime_ = std::move(source); }

  private:
    TServiceControl& service_;
    bool serviceRunning_ = false;
    bool tornDown_ = false;
    TTrayAnimation animation_;
    std::vector<TConnectionRow> rows_;
    uint32_t holdMs_ = kFailedRowHoldMs;
    bool failureUnseen_ = false;
    std::string lastFailure_;      // reason
    std::string lastFailureTime_;  // HH:MM
    // The tick of each cause's last notification.
    std::map<std::string, uint32_t> noticedAtMs_;
    std::function<std::string()> localTime_;
};
