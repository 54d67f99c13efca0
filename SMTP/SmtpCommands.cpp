// The SMTP commands of a submission server: one handler a verb, the AUTH
// exchange (PLAIN and LOGIN, RFC 4954), the envelope (MAIL, RCPT) and DATA,
// and what the session does with each completion of its web-mail side.
#include <cstring>

#include "HttpMisc/Base64.h"
#include "POP3SO/LoginFailureText.h"
#include "SMTP/SMTPSO.h"
#include "SMTP/SmtpText.h"

using namespace smtptext;

const TSMTPSO::TCommandEntry TSMTPSO::kCommandTable[] = {
    {"EHLO", &TSMTPSO::CmdEhlo},           {"HELO", &TSMTPSO::CmdHelo},
    {"AUTH", &TSMTPSO::CmdAuth},           {"MAIL", &TSMTPSO::CmdMail},
    {"RCPT", &TSMTPSO::CmdRcpt},           {"DATA", &TSMTPSO::CmdData},
    {"RSET", &TSMTPSO::CmdRset},           {"NOOP", &TSMTPSO::CmdNoop},
    {"QUIT", &TSMTPSO::CmdQuit},           {"VRFY", &TSMTPSO::CmdNotOffered},
    {"EXPN", &TSMTPSO::CmdNotOffered},     {"HELP", &TSMTPSO::CmdNotOffered},
    {"STARTTLS", &TSMTPSO::CmdNotOffered}, {"TURN", &TSMTPSO::CmdNotOffered},
};

void TSMTPSO::RunCommandLine(std::string_view line) {
    const size_t blank = line.find(' ');
    const std::string verb = UpperAscii(line.substr(0, blank));
    const std::string_view argument =
        blank == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(blank + 1));
    for (const TCommandEntry& entry : kCommandTable) {
        if (entry.Verb == verb) {
            (this->*entry.Handler)(argument);
            return;
        }
    }
    Reply(500, "Command unrecognized");
}

void TSMTPSO::CmdEhlo(std::string_view argument) {
    if (argument.empty()) {
        Reply(501, "Syntax: EHLO hostname");
        return;
    }
    Greeted = true;
    ClearTransaction();
    ReplyLines(250, {std::string(kSmtpServerName), "AUTH PLAIN LOGIN",
                     "SIZE " + std::to_string(MaxMessageBytes), "8BITMIME", "PIPELINING"});
}

void TSMTPSO::CmdHelo(std::string_view argument) {
    if (argument.empty()) {
        Reply(501, "Syntax: HELO hostname");
        return;
    }
    Greeted = true;
    ClearTransaction();
    Reply(250, kSmtpServerName);
}

void TSMTPSO::CmdAuth(std::string_view argument) {
    if (!Greeted) {
        Reply(503, "Send EHLO first");
        return;
    }
    if (Authenticated) {
        Reply(503, "Already authenticated");
        return;
    }
    if (HaveSender) {
        Reply(503, "AUTH not allowed during a mail transaction");
        return;
    }
    const size_t blank = argument.find(' ');
    const std::string mechanism = UpperAscii(argument.substr(0, blank));
    const std::string_view initial = blank == std::string_view::npos
                                         ? std::string_view()
                                         : TrimBlanks(argument.substr(blank + 1));
    if (mechanism == "PLAIN") {
        if (initial.empty()) {
            AuthStage = TAuthStage::PlainResponse;
            Reply(334, "");
            return;
        }
        TakePlainResponse(initial);
        return;
    }
    if (mechanism == "LOGIN") {
        if (initial.empty()) {
            AuthStage = TAuthStage::LoginUser;
            Reply(334, kLoginUserPrompt);
            return;
        }
        AuthStage = TAuthStage::LoginUser;
        RunAuthResponse(initial);
        return;
    }
    Reply(504, "Unrecognized authentication type");
}

void TSMTPSO::RunAuthResponse(std::string_view line) {
    const TAuthStage stage = AuthStage;
    AuthStage = TAuthStage::None;
    if (line == "*") {
        Reply(501, "Authentication cancelled");
        return;
    }
    if (stage == TAuthStage::PlainResponse) {
        TakePlainResponse(line);
        return;
    }
    std::string decoded;
    if (!TBase64::DecodeStrict(line, decoded)) {
        Reply(501, "Invalid Base64 data");
        return;
    }
    if (stage == TAuthStage::LoginUser) {
        UserName = decoded;
        AuthStage = TAuthStage::LoginPassword;
        Reply(334, kLoginPasswordPrompt);
        return;
    }
    StartLogin(UserName, decoded);
    std::fill(decoded.begin(), decoded.end(), '\0');
}

void TSMTPSO::TakePlainResponse(std::string_view encoded) {
    std::string decoded;
    if (!TBase64::DecodeStrict(encoded, decoded)) {
        Reply(501, "Invalid Base64 data");
        return;
    }
    std::string authzid, authcid, password;
    const bool parsed = SplitPlainResponse(decoded, authzid, authcid, password);
    std::fill(decoded.begin(), decoded.end(), '\0');
    if (!parsed || authcid.empty()) {
        Reply(501, "Invalid AUTH PLAIN response");
        return;
    }
    // Acting for another identity is not the account's to grant.
    if (!authzid.empty() && authzid != authcid) {
        std::fill(password.begin(), password.end(), '\0');
        Reply(535, "Authentication credentials invalid");
        return;
    }
    StartLogin(authcid, password);
    std::fill(password.begin(), password.end(), '\0');
}

void TSMTPSO::StartLogin(const std::string& user, const std::string& password) {
    UserName = user;
    // Marked before the hand-off: a completion may come from inside it.
    AwaitingSubmitSide = true;
    SubmitSide->BeginLogin(user, password);
}

void TSMTPSO::LoginAccepted() {
    AwaitingSubmitSide = false;
    Authenticated = true;
    // The row leaves "logging in" for good: the client may wait long before
    // its first message, or send none.
    ShowStatus(kStatusLoggedIn);
    Reply(235, "Authentication successful");
}

void TSMTPSO::LoginFailed(const TLoginFault& fault) {
    AwaitingSubmitSide = false;
    // The POP3 side's table: the same short text for the client, the same
    // words for the row. Only the service's refusal of the password is
    // permanent (RFC 4954: 535); anything else may pass (454).
    const TLoginFailureText text = LoginFailureText(fault, UserName);
    ReportFailure(text.Words);
    Reply(fault.Why == TLoginFailure::BadCredentials ? 535 : 454, text.Reply);
}

void TSMTPSO::CmdMail(std::string_view argument) {
    if (!Greeted) {
        Reply(503, "Send EHLO first");
        return;
    }
    if (!Authenticated) {
        Reply(530, "Authentication required");
        return;
    }
    if (HaveSender) {
        Reply(503, "Sender already given");
        return;
    }
    TPathArgument path;
    if (!ParsePathArgument(argument, "FROM:", path)) {
        Reply(501, "Syntax: MAIL FROM:<address>");
        return;
    }
    for (const auto& [name, value] : path.Parameters) {
        if (name == "SIZE") {
            uint64_t size = 0;
            if (!ParseDecimal(value, size)) {
                Reply(501, "Syntax: SIZE=octets");
                return;
            }
            if (size > MaxMessageBytes) {
                Reply(552, "Message size exceeds fixed maximum message size");
                return;
            }
        } else if (name == "BODY") {
            const std::string body = UpperAscii(value);
            if (body != "7BIT" && body != "8BITMIME") {
                Reply(501, "Syntax: BODY=7BIT or BODY=8BITMIME");
                return;
            }
        } else if (name != "AUTH") {
            Reply(555, "MAIL FROM parameter not recognized: " + name);
            return;
        }
    }
    if (!SubmitSide->HasSendGateway()) {
        Reply(554, "The web-mail service names no send gateway (hm:sendmsg); no mail can be sent");
        return;
    }
    HaveSender = true;
    Sender = path.Address;
    Reply(250, "Sender OK");
}

void TSMTPSO::CmdRcpt(std::string_view argument) {
    if (!Greeted) {
        Reply(503, "Send EHLO first");
        return;
    }
    if (!Authenticated) {
        Reply(530, "Authentication required");
        return;
    }
    if (!HaveSender) {
        Reply(503, "Need MAIL before RCPT");
        return;
    }
    TPathArgument path;
    if (!ParsePathArgument(argument, "TO:", path) || path.Address.empty()) {
        Reply(501, "Syntax: RCPT TO:<address>");
        return;
    }
    if (!path.Parameters.empty()) {
        Reply(555, "RCPT TO parameter not recognized: " + path.Parameters.front().first);
        return;
    }
    if (Recipients.size() >= kMaxRecipients) {
        Reply(452, "Too many recipients");
        return;
    }
    Recipients.push_back(path.Address);
    Reply(250, "Recipient OK");
}

void TSMTPSO::CmdData(std::string_view argument) {
    if (!argument.empty()) {
        Reply(501, "Syntax: DATA");
        return;
    }
    if (!Authenticated) {
        Reply(530, "Authentication required");
        return;
    }
    if (!HaveSender) {
        Reply(503, "Need MAIL before DATA");
        return;
    }
    if (Recipients.empty()) {
        Reply(503, "Need RCPT before DATA");
        return;
    }
    InData = true;
    Dots.Reset();
    DataOctets = 0;
    DataTooLarge = false;
    SubmitSide->BeginMessage(Sender, Recipients);
    Reply(354, "End data with <CR><LF>.<CR><LF>");
}

void TSMTPSO::EndData() {
    InData = false;
    if (DataTooLarge) {
        ClearTransaction();
        Reply(552, "Message size exceeds fixed maximum message size");
        return;
    }
    // The reply waits for the service's answer; lines that follow wait too.
    AwaitingSubmitSide = true;
    ShowStatus(kStatusSending);
    SubmitSide->EndMessage();
}

void TSMTPSO::MessagePosted() {
    AwaitingSubmitSide = false;
    ClearTransaction();
    ShowStatus(kStatusSent);
    Reply(250, "Message accepted for delivery");
}

void TSMTPSO::MessageRefused(const std::string& why) {
    AwaitingSubmitSide = false;
    ClearTransaction();
    ReportFailure(why);
    Reply(554, why);
}

void TSMTPSO::CmdRset(std::string_view argument) {
    if (!argument.empty()) {
        Reply(501, "Syntax: RSET");
        return;
    }
    ClearTransaction();
    Reply(250, "OK");
}

void TSMTPSO::CmdNoop(std::string_view) {
    Reply(250, "OK");
}

void TSMTPSO::CmdQuit(std::string_view argument) {
    if (!argument.empty()) {
        Reply(501, "Syntax: QUIT");
        return;
    }
    CloseAfterReply(221, std::string(kSmtpServerName) + " closing connection");
}

void TSMTPSO::CmdNotOffered(std::string_view) {
    Reply(502, "Command not implemented");
}

void TSMTPSO::ClearTransaction() {
    HaveSender = false;
    Sender.clear();
    Recipients.clear();
}
