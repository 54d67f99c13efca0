// TSMTPSO: the server side of one SMTP submission connection from the
// user's mail client (RFC 5321, with AUTH as RFC 4954 has it). It greets the
// client, takes its command lines one complete line at a time, keeps the
// dialogue's state (greeted, authenticated, a mail transaction with its
// envelope), decodes DATA and hands the log-in and each message to its
// web-mail side (TSubmitHandOffs, normally a THttpMailSubmit). The connection
// side is in SMTPSO.cpp, the commands in SmtpCommands.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SMTP/DotDecoder.h"
#include "SMTP/SubmitHandOff.h"
#include "ZSocket/ZSocket.h"

// The name in the greeting and the EHLO reply.
constexpr const char* kSmtpServerName = "Vazivod Ovida";
// A command line (its line end included) longer than this is refused with
// 500 and skipped up to its end. RFC 5321 allows 512 octets; AUTH's initial
// response with a long password needs more.
constexpr size_t kMaxCommandLineBytes = 4096;
// While this much client input waits untaken, or this much of the replies
// waits to go out, nothing more is read: the kernel's window then holds the
// client back.
constexpr size_t kMaxSmtpWaitingInputBytes = 64 * 1024;
constexpr size_t kMaxSmtpPendingReplyBytes = 64 * 1024;
// A command line must end within this time of its first octet.
constexpr uint32_t kMaxSmtpLineSeconds = 60;
// Recipients of one message (RFC 5321 section 4.5.3.1.8 asks for at least 100).
constexpr size_t kMaxRecipients = 100;
// The size limit when the settings name none.
constexpr uint32_t kDefaultMaxMessageBytes = 32u * 1024 * 1024;

class TSMTPSO : public TZSocket, private TSubmitCompletions {
  public:
    using TSubmitSideFactory =
        std::function<std::unique_ptr<TSubmitHandOffs>(TSubmitCompletions& session)>;

    // A session whose web-mail side is a THttpMailSubmit.
    TSMTPSO();
    // The same with another web-mail side (a scripted one, in tests).
    explicit TSMTPSO(const TSubmitSideFactory& makeSubmitSide);
    ~TSMTPSO() override;

    static TSMTPSO* CreateOnSocket(plat::SocketHandle handle);
    // Attach, peer address, events, the greeting, the session-added message.
    void StartOnSocket(plat::SocketHandle handle);

    const char* ClassName() const override { return "TSMTPSO"; }
    void DoRead() override;
    void DoWrite() override;
    void Finish(uint8_t reason) override;
    void CheckTimeout() override;

    // The size limit of one message, in octets (the SIZE of EHLO).
    uint32_t MaxMessageBytes = kDefaultMaxMessageBytes;

    // Read by the main window while it handles this session's messages.
    std::string PeerAddress;
    std::string UserName;  // the AUTH identity

    // The dialogue's state, for tests.
    bool IsAuthenticated() const { return Authenticated; }

  private:
    using THandler = void (TSMTPSO::*)(std::string_view argument);
    // One command: its verb and its handler.
    struct TCommandEntry {
        std::string_view Verb;
        THandler Handler;
    };
    static const TCommandEntry kCommandTable[];

    // What the next line is: a command, or a response within AUTH.
    enum class TAuthStage : uint8_t { None, PlainResponse, LoginUser, LoginPassword };

    // Input (SMTPSO.cpp).
    void TakeInput();
    bool IsOverReadBounds() const;
    void ResumeReading();
    bool CanTakeMore() const;
    void TakeDataInput();
    bool TakeCommandLine();
    void DropInput(size_t octets);
    // Output: every reply leaves through Reply.
    void Reply(int code, const std::string& text);
    void ReplyLines(int code, const std::vector<std::string>& lines);
    void CloseAfterReply(int code, const std::string& text);

    // Commands (SmtpCommands.cpp).
    void RunCommandLine(std::string_view line);
    void RunAuthResponse(std::string_view line);
    void CmdEhlo(std::string_view argument);
    void CmdHelo(std::string_view argument);
    void CmdAuth(std::string_view argument);
    void CmdMail(std::string_view argument);
    void CmdRcpt(std::string_view argument);
    void CmdData(std::string_view argument);
    void CmdRset(std::string_view argument);
    void CmdNoop(std::string_view argument);
    void CmdQuit(std::string_view argument);
    void CmdNotOffered(std::string_view argument);
    // AUTH PLAIN's response: authzid NUL authcid NUL password, in Base64.
    void TakePlainResponse(std::string_view encoded);
    void StartLogin(const std::string& user, const std::string& password);
    void ClearTransaction();
    // The end line of DATA has come: the message goes to the service.
    void EndData();

    // Completions of the web-mail side.
    void LoginAccepted() override;
    void LoginFailed(const TLoginFault& fault) override;
    void MessagePosted() override;
    void MessageDataWanted() override;
    void MessageRefused(const std::string& why) override;
    void ShowStatus(const std::string& text) override;
    void NoteActivity() override;
    bool HasEnded() const override;
    void LogFailure(const std::string& text) override;
    void ReportFailure(const std::string& text);

    bool Greeted = false;
    bool Authenticated = false;
    TAuthStage AuthStage = TAuthStage::None;
    std::string Password;  // never logged; cleared after the log-in
    // The mail transaction.
    bool HaveSender = false;
    std::string Sender;
    std::vector<std::string> Recipients;
    // DATA: between 354 and the end line.
    bool InData = false;
    TDotDecoder Dots;
    size_t DataOctets = 0;
    bool DataTooLarge = false;
    // A hand-off's answer is outstanding (AUTH's log-in, the post of a
    // message); the next line waits for it.
    bool AwaitingSubmitSide = false;
    bool ClosePending = false;
    bool TakingInput = false;
    // A command line over the bound is being skipped up to its end.
    bool SkippingLongLine = false;
    // The unfinished command line began at LineStartedAt (ticks).
    bool LineClockRunning = false;
    uint32_t LineStartedAt = 0;
    bool ReadHeld = false;
    std::unique_ptr<TSubmitHandOffs> SubmitSide;
};
