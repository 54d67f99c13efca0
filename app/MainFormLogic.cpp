/*
 * Turns the service's state and the sessions' events into texts, row indices and choices for a
 * window to draw. serviceRunning_ follows the results of starting and stopping, and the texts and
 * questions branch on it, while counts and ports are read from the service at each call. A row
 * goes from AddRow through UpdateRow or FailRow to RemoveRow; a failed one only loses its session
 * there and leaves in a later ExpireRows, timed by NextExpiryMs. NoticeFailure has to follow
 * FailRow, whose Reason it reads, and raises the flag that TrayTooltip and TrayTick use. Settings
 * are changed on a copy and stored whole.
 */
#include "app/MainFormLogic.h"

#include "Option/Prompter.h"
#include "Option/Settings.h"
#include "Option/UiText.h"
#include "ZSocket/ZSocket.h"
#include "app/ServiceControl.h"

// Makes a single pass over the format, so inserted text is not scanned again: a peer's "%1" stays
// as it is. A number beyond the arguments, or a % without a digit 1 to 9, is copied literally.
// Only one digit is read, so "%10" is argument 1 followed by "0".
std::string FillText(const char* format, const std::vector<std::string>& args) {
    std::string out;
    const std::string shown = UiText(format);
    for (const char* p = shown.c_str(); *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' &&
            static_cast<size_t>(p[1] - '1') < args.size()) {
            out += args[static_cast<size_t>(p[1] - '1')];
            // Steps over the %; the loop's own increment steps over the digit.
            ++p;
            continue;
        }
        out += *p;
    }
    return out;
}

// Only a reference is kept, so the service must outlive this object.
TMainFormLogic::TMainFormLogic(TServiceControl& service)
    : service_(service), localTime_(plat::LocalDateTimeText) {}

// ---------------------------------------------------------------------------
// The service

bool TMainFormLogic::StartServiceUI() {
    if (serviceRunning_) return true;
    // A failed start leaves the flag false, so the next call tries again.
    serviceRunning_ = service_.Start();
    return serviceRunning_;
}

bool TMainFormLogic::StopServiceUI() {
    const bool ok = service_.Stop();
    // A service that failed to stop still counts as running, so that StopCommand and TearDown try
    // again.
    serviceRunning_ = !ok;
    return ok;
}

void TMainFormLogic::StopCommand() {
    if (serviceRunning_) StopServiceUI();
}

std::string TMainFormLogic::StopQuestion() const {
    // Read once, so that the number tested is also the number shown.
    const int32_t count = service_.ConnectionCount();
    return serviceRunning_ && count != 0 ? FillText(kStopQuestionFormat, {std::to_string(count)})
                                         : std::string();
}

const char* TMainFormLogic::ServiceStateText() const {
    return serviceRunning_ ? kStatusStarted : kStatusStopped;
}

std::string TMainFormLogic::PortText() const {
    // Before the listener is up (and while stopped) the configured port.
    const uint16_t listening = serviceRunning_ ? service_.ListeningPort() : 0;
    return std::to_string(listening != 0 ? int32_t{listening} : service_.ConfiguredPort());
}

std::string TMainFormLogic::SmtpPortText() const {
    if (!serviceRunning_) return std::string();
    const uint16_t port = service_.SmtpListeningPort();
    // Three outcomes: a nonzero port gives its number, zero with an error gives the unusable note,
    // zero without one gives an empty text, by which the callers pick the format without SMTP.
    if (port != 0) return std::to_string(port);
    // Set but not to be had: said where the ports are, not left out.
    return service_.SmtpListenError() != 0 ? UiText(kSmtpPortUnusable) : std::string();
}

std::string TMainFormLogic::PortAndCountText() const {
    const std::string count = std::to_string(service_.ConnectionCount());
    const std::string smtp = SmtpPortText();
    // The arguments must follow the chosen format's numbering: the count is %2 here but %3 once
    // the SMTP port stands before it.
    if (smtp.empty()) return FillText(kPortAndCountFormat, {PortText(), count});
    return FillText(kPortsAndCountFormat, {PortText(), smtp, count});
}

std::string TMainFormLogic::TrayTooltip() const {
    const std::string count = std::to_string(service_.ConnectionCount());
    const std::string smtp = SmtpPortText();
    // FillText inserts its arguments untouched, so the state text needs its own UiText call.
    std::string tip =
        smtp.empty()
            ? FillText(kTrayTooltipFormat,
                       {kMainWindowTitle, UiText(ServiceStateText()), PortText(), count})
            : FillText(kTrayTooltipSmtpFormat,
                       {kMainWindowTitle, UiText(ServiceStateText()), PortText(), smtp, count});
    if (failureUnseen_) tip += FillText(kTrayFailureLineFormat, {lastFailureTime_, lastFailure_});
    return tip;
}

int TMainFormLogic::TrayTick() {
    return animation_.Tick(service_.ConnectionCount(), failureUnseen_);
}

// ---------------------------------------------------------------------------
// Questions

std::string TMainFormLogic::ExitQuestion() const {
    // Unlike StopQuestion, this does not look at serviceRunning_: sessions still counted after a
    // stop are asked about too.
    const int32_t count = service_.ConnectionCount();
    return count != 0 ? FillText(kExitQuestionFormat, {std::to_string(count)}) : std::string();
}

std::string TMainFormLogic::CloseQuitsQuestion() const {
    const std::string exit = ExitQuestion();
    return exit.empty() ? UiText(kCloseQuitsQuestion) : exit;
}

// Compares the settings in force with those from before the change. For a running service, a POP3
// port going from 110 to 1110 gives Ask with two sessions live and Now with none. For a stopped
// one any port change gives Now, but a changed AllowRemote alone gives None.
TRestartChoice TMainFormLogic::RestartOnNewSettings(const THttpServerSetting& before) const {
    // A listening service keeps its ports until it starts again.
    const auto now = CurrentSettings();
    const bool newPort = now->POP3Port != before.POP3Port || now->SMTPPort != before.SMTPPort;
    if (!serviceRunning_) return newPort ? TRestartChoice::Now : TRestartChoice::None;
    if (!newPort && now->AllowRemote == before.AllowRemote) return TRestartChoice::None;
    return service_.ConnectionCount() != 0 ? TRestartChoice::Ask : TRestartChoice::Now;
}

std::string TMainFormLogic::RestartQuestion() const {
    return FillText(kRestartQuestionFormat, {std::to_string(service_.ConnectionCount())});
}

void TMainFormLogic::RestartServiceUI() {
    // The stop must come first, since StartServiceUI returns at once while the flag is set.
    if (serviceRunning_) StopServiceUI();
    StartServiceUI();
}

// ---------------------------------------------------------------------------
// Other copies and failures

plat::LResult TMainFormLogic::AnswerSecondCopy() {
    if (!serviceRunning_) StartServiceUI();
    // Sessions that send meanwhile wait too.
    return service_.WaitReady(kSecondCopyWaitMs) ? -1 : 0;
}

TListenFailurePrompt TMainFormLogic::ListenFailed() {
    // This also clears the flag when the stop succeeds, without which SwitchPort's later start
    // would do nothing. The error is read afterwards, so it has to survive Stop().
    StopServiceUI();
    const int32_t error = service_.ListenError();
    const int32_t port = service_.ConfiguredPort();
    TListenFailurePrompt prompt;
    const bool needsPrivilege = ListenFailureKind(error) == TListenFailure::NeedsPrivilege;
    // Another program may hold the usual one: only a free port is offered.
    if (needsPrivilege) prompt.SwitchPort = service_.FreePortFrom(kUnprivilegedPOP3Port);
    prompt.Text = TrayListenFailureText(error, port, prompt.SwitchPort);
    prompt.Caption = UiText(kListenFailedCaption);
    // Offering the port that just failed would only fail again.
    prompt.OffersSwitch = needsPrivilege && port != prompt.SwitchPort;
    if (prompt.OffersSwitch) prompt.SwitchChoice = TraySwitchPortButtonText(prompt.SwitchPort);
    return prompt;
}

std::string TMainFormLogic::SwitchPort(int32_t port) {
    // The current settings are a shared, constant snapshot, hence the copy.
    THttpServerSetting s = *CurrentSettings();
    s.POP3Port = port;
    StoreSettings(s);
    std::string failure = SaveSettingsTakingFailure();
    // Started even when saving failed: the port is already stored in memory, and the caller still
    // gets the failure to show.
    StartServiceUI();
    return failure;
}

std::string TMainFormLogic::SaveSettingsTakingFailure() {
    // SaveSettings also writes or removes the auto-run entry, by AutoStart.
    try {
        SaveSettings();
    } catch (const EZError&) {
        // Logged by the settings; the failure text below says it once.
    }
    return TakeSettingsFailure();
}

void TMainFormLogic::RecordPlacement(int left, int top, int width, int height, bool normal) {
    if (!normal) return;
    THttpServerSetting s = *CurrentSettings();
    // Moves and resizes that change nothing end here without a store. A real change is only stored
    // in memory; writing it is left to a later save, such as TearDown's.
    if (s.WindowLeft == left && s.WindowTop == top && s.WindowWidth == width &&
        s.WindowHeight == height) {
        return;
    }
    s.WindowLeft = left;
    s.WindowTop = top;
    s.WindowWidth = width;
    s.WindowHeight = height;
    StoreSettings(s);
}

// ---------------------------------------------------------------------------
// The end

std::string TMainFormLogic::TearDown() {
    // The flag is shared with EndWithoutSaving, so whichever runs first decides whether the
    // settings are saved, and a second call does nothing.
    if (tornDown_) return std::string();
    tornDown_ = true;
    if (serviceRunning_) StopServiceUI();
    // The stopped workers end on their own; their rows go meanwhile.
    service_.WaitWorkersReleased(kExitWorkerWaitMs);
    return SaveSettingsTakingFailure();
}

void TMainFormLogic::EndWithoutSaving() {
    if (tornDown_) return;
    tornDown_ = true;
    if (serviceRunning_) {
        // Calls the service directly and clears the flag whatever the result, as nothing will try
        // again after this.
        service_.Stop();
        serviceRunning_ = false;
    }
    service_.WaitWorkersReleased(kExitWorkerWaitMs);
}

// ---------------------------------------------------------------------------
// Rows

int TMainFormLogic::FindRow(const void* session) const {
    // Held rows have a null Session, so without this test a null argument would match one of them.
    if (session == nullptr) return -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].Session == session) return static_cast<int>(i);
    }
    return -1;
}

// Does not look for an existing row of the same session; FindRow would keep answering with the
// older one, so RemoveRow must come in between.
int TMainFormLogic::AddRow(const void* session, const std::string& peerAddress) {
    TConnectionRow row;
    row.Session = session;
    row.PeerAddress = peerAddress;
    row.UserName = service_.SessionUserName(session);
    rows_.push_back(std::move(row));
    return static_cast<int>(rows_.size()) - 1;
}

int TMainFormLogic::UpdateRow(const void* session, const std::string& status) {
    const int index = FindRow(session);
    if (index < 0) return -1;
    TConnectionRow& row = rows_[static_cast<size_t>(index)];
    // Asked for again at each update, so that a name which changes after AddRow is shown.
    row.UserName = service_.SessionUserName(session);
    row.Status = status;
    return index;
}

int TMainFormLogic::FailRow(const void* session, const std::string& reason) {
    const int index = FindRow(session);
    if (index < 0) return -1;
    TConnectionRow& row = rows_[static_cast<size_t>(index)];
    row.UserName = service_.SessionUserName(session);
    row.Status = FillText(kFailedStatusFormat, {reason});
    // Kept apart from the formatted Status because the tooltip, the notification and its
    // once-a-minute limit use the bare reason.
    row.Reason = reason;
    row.Failed = true;
    return index;
}

int TMainFormLogic::RemoveRow(const void* session) {
    const int index = FindRow(session);
    if (index < 0) return -1;
    TConnectionRow& row = rows_[static_cast<size_t>(index)];
    if (!row.Failed) {
        // Later rows move up by one, so a face must take out the same index before it handles
        // another event.
        rows_.erase(rows_.begin() + index);
        return index;
    }
    // The same session object may come back for a new connection: the held
    // row no longer answers to it.
    row.Session = nullptr;
    // The hold runs from the session's end, not from the failure.
    row.GoneAtMs = plat::TickCount();
    return -1;
}

std::vector<int> TMainFormLogic::ExpireRows() {
    const uint32_t now = plat::TickCount();
    std::vector<int> gone;
    // Goes backwards so that an erase does not shift rows still to be visited. If rows 1 and 3 of
    // four have run out, the result is 3, 1, and each index is still right when a face removes
    // them in that order.
    for (size_t i = rows_.size(); i-- > 0;) {
        const TConnectionRow& row = rows_[i];
        // Unsigned difference: right across the counter's wrap.
        if (row.Failed && row.Session == nullptr && now - row.GoneAtMs >= holdMs_) {
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
            gone.push_back(static_cast<int>(i));
        }
    }
    return gone;
}

int32_t TMainFormLogic::NextExpiryMs() const {
    const uint32_t now = plat::TickCount();
    int32_t next = -1;
    for (const TConnectionRow& row : rows_) {
        if (!row.Failed || row.Session != nullptr) continue;
        // Right across the wrap too: gone at 0xFFFFFF00 and now at 0x100 gives 512 ms held, which
        // leaves 14488 of a 15000 ms hold.
        const uint32_t held = now - row.GoneAtMs;
        // Testing first keeps the unsigned subtraction from going below zero. An overdue row gives
        // 0, not -1, which is kept for no held row; ExpireRows uses the same limit and so removes
        // it.
        const int32_t left = held >= holdMs_ ? 0 : static_cast<int32_t>(holdMs_ - held);
        if (next < 0 || left < next) next = left;
    }
    return next;
}

// ---------------------------------------------------------------------------
// Failures the user did not see happen

TFailureNotice TMainFormLogic::NoticeFailure(int index, bool windowShown) {
    TFailureNotice notice;
    if (windowShown || index < 0 || static_cast<size_t>(index) >= rows_.size()) return notice;
    const TConnectionRow& row = rows_[static_cast<size_t>(index)];
    if (!row.Failed) return notice;
    // Set before the once-a-minute check, so the tray shows this failure even when its
    // notification is held back.
    failureUnseen_ = true;
    lastFailure_ = row.Reason;
    // "YYYY-MM-DD HH:MM:SS": the hour and minute.
    const std::string now = localTime_ ? localTime_() : std::string();
    // From "YYYY-MM-DD 14:05:09" this takes "14:05"; a text shorter than 16 characters is used
    // whole.
    lastFailureTime_ = now.size() >= 16 ? now.substr(11, 5) : now;
    const uint32_t tick = plat::TickCount();
    const auto last = noticedAtMs_.find(row.Reason);
    // Unsigned difference: right across the counter's wrap.
    if (last != noticedAtMs_.end() && tick - last->second < kFailureNoticeIntervalMs) return notice;
    // Only a shown notification moves the mark. With the same reason at 0, 50 and 70 seconds, the
    // first and third are shown, as the third is measured from the first.
    noticedAtMs_[row.Reason] = tick;
    notice.Show = true;
    notice.Title = UiText(kFailureNoticeTitle);
    notice.Body = FillText(
        kFailureNoticeBodyFormat,
        {row.UserName.empty() ? std::string("-") : row.UserName, row.PeerAddress, row.Reason});
    return notice;
}

void TakeProxyPasswordAtStart(TMessagePrompter& prompter) {
    // The user is asked only if the store gave nothing and the proxy is in use with a server and a
    // user but no password.
    if (TakeProxyPasswordFromStore()) return;
    const std::shared_ptr<const THttpServerSetting> s = CurrentSettings();
    if (!s->UseProxy || s->ProxyServer.empty() || s->ProxyUser.empty() || !s->ProxyPassword.empty())
        return;
    const std::string text =
        FillText("代理服务器 %1:%2 要求登录。\n用户 %3 的密码 (不写入设置文件):",
                 {s->ProxyServer, std::to_string(s->ProxyPort), s->ProxyUser});
    std::string password;
    if (!prompter.AskPassword(nullptr, text, kMainWindowTitle, password)) return;
    KeepProxyPassword(password);
}
