// The POP3 dialogue: command recognition, argument scanning, the dispatch per
// state and every reply the session composes itself (RFC 1939).
#include <string_view>

#include "POP3SO/POP3SO.h"

namespace {

// Message numbers and line counts: decimal digits, at most this many.
constexpr size_t kMaxNumberDigits = 8;

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsShortDecimal(const std::string& text) {
    if (text.size() > kMaxNumberDigits) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string SizeItem(const Maildrop& drop, int index) {
    return std::to_string(drop.Size(index));
}

std::string UidItem(const Maildrop& drop, int index) {
    return drop.UidOf(index);
}

}  // namespace

// Searched in this order. TOP is compared as four characters like the
// others, so "TOP" directly followed by the line end is no command. APOP is
// recognised but never served.
const TPOP3SO::TCommandEntry TPOP3SO::kCommandTable[] = {
    {kCmdUser, "USER", &TPOP3SO::CmdUser, &TPOP3SO::RefuseInTransaction},
    {kCmdPass, "PASS", &TPOP3SO::CmdPass, &TPOP3SO::RefuseInTransaction},
    {kCmdStat, "STAT", &TPOP3SO::RefuseBeforeLogin, &TPOP3SO::CmdStat},
    {kCmdList, "LIST", &TPOP3SO::RefuseBeforeLogin, &TPOP3SO::CmdList},
    {kCmdRetr, "RETR", &TPOP3SO::RefuseBeforeLogin, &TPOP3SO::CmdRetr},
    {kCmdDele, "DELE", &TPOP3SO::RefuseBeforeLogin, &TPOP3SO::CmdDele},
    {kCmdNoop, "NOOP", &TPOP3SO::RefuseBeforeLogin, &TPOP3SO::CmdNoop},
    {kCmdRset, "RSET", &TPOP3SO::RefuseBeforeLogin, &TPOP3SO::CmdRset},
    {kCmdQuit, "QUIT", &TPOP3SO::CmdQuitAuthorization, &TPOP3SO::CmdQuitTransaction},
    {kCmdTop, "TOP ", &TPOP3SO::RefuseBeforeLogin, &TPOP3SO::CmdTop},
    {kCmdUidl, "UIDL", &TPOP3SO::RefuseBeforeLogin, &TPOP3SO::CmdUidl},
    {kCmdApop, "APOP", &TPOP3SO::RefuseBeforeLogin, &TPOP3SO::RefuseInTransaction},
};

uint8_t TPOP3SO::ParseCommand(const std::string& line) {
    if (line.size() < 4) return kCmdUnknown;
    char word[4];
    for (int i = 0; i < 4; ++i) word[i] = AsciiUpper(line[i]);
    const std::string_view head(word, 4);
    for (const TCommandEntry& entry : kCommandTable) {
        if (entry.Word == head) return entry.Command;
    }
    return kCmdUnknown;
}

std::string TPOP3SO::GetWord(const std::string& line, int n) {
    std::string result;
    int counter = 0;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (IsLineEnd(c)) break;
        if (c == ' ') {
            while (i < line.size() && line[i] == ' ') ++i;
            ++counter;
            continue;
        }
        if (counter == n) {
            result += c;
        } else if (counter > n) {
            break;
        }
        ++i;
    }
    const auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t first = 0;
    while (first < result.size() && isTrimmed(result[first])) ++first;
    size_t last = result.size();
    while (last > first && isTrimmed(result[last - 1])) --last;
    return result.substr(first, last - first);
}

std::string TPOP3SO::GetPassArgument(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && line[i] != ' ' && !IsLineEnd(line[i])) ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t end = i;
    while (end < line.size() && !IsLineEnd(line[end])) ++end;
    return line.substr(i, end - i);
}

std::optional<int> TPOP3SO::CheckMsgNumber(const std::string& text) {
    if (text.empty()) {
        SendErr("a message number needed");
        return std::nullopt;
    }
    if (!IsShortDecimal(text)) {
        SendErr("Invalid parameter: " + text);
        return std::nullopt;
    }
    const int index = std::stoi(text) - 1;
    if (index < 0 || index >= Drop.EntryCount()) {
        SendErr("no such message");
        return std::nullopt;
    }
    if (Drop.IsDeleted(index)) {
        SendErr("Can not operate on a deleted msg");
        return std::nullopt;
    }
    return index;
}

void TPOP3SO::ProcessCommand(uint8_t command, const std::string& line) {
    for (const TCommandEntry& entry : kCommandTable) {
        if (entry.Command != command) continue;
        const THandler handler =
            Pop3State == TPop3State::Transaction ? entry.InTransaction : entry.InAuthorization;
        (this->*handler)(line);
        return;
    }
    SendErr("Unsupported Command");
}

void TPOP3SO::RefuseBeforeLogin(const std::string&) {
    SendErr("USER or PASS wanted");
}

void TPOP3SO::RefuseInTransaction(const std::string&) {
    SendErr("Command invalid in transaction state");
}

void TPOP3SO::CmdUser(const std::string& line) {
    UserName = GetWord(line, 1);
    if (UserName.empty()) {
        SendErr("User name needed");
        return;
    }
    SendOk("Password need for " + UserName);
}

void TPOP3SO::CmdPass(const std::string& line) {
    if (UserName.empty()) {
        SendErr("User name needed");
        return;
    }
    Password = GetPassArgument(line);
    // The reply comes when the log-in ends.
    BeginLogin();
}

void TPOP3SO::CmdStat(const std::string&) {
    SendOk(std::to_string(Drop.LiveCount()) + " " + std::to_string(Drop.LiveSize()));
}

void TPOP3SO::CmdList(const std::string& line) {
    SendListing(line,
                std::to_string(Drop.LiveCount()) + " messages (" + std::to_string(Drop.LiveSize()) +
                    " octets)",
                SizeItem);
}

void TPOP3SO::CmdUidl(const std::string& line) {
    SendListing(line, std::string(), UidItem);
}

void TPOP3SO::SendListing(const std::string& line, const std::string& listingHead,
                          std::string (*item)(const Maildrop& drop, int index)) {
    const std::string argument = GetWord(line, 1);
    if (!argument.empty()) {
        const std::optional<int> index = CheckMsgNumber(argument);
        if (!index) return;
        SendOk(std::to_string(*index + 1) + " " + item(Drop, *index));
        return;
    }
    // One reply: SendLine adds the CR LF after the closing ".".
    std::string reply = listingHead.empty() ? "+OK\r\n" : "+OK " + listingHead + "\r\n";
    for (int i = 0; i < Drop.EntryCount(); ++i) {
        if (Drop.IsDeleted(i)) continue;
        reply += std::to_string(i + 1);
        reply += ' ';
        reply += item(Drop, i);
        reply += "\r\n";
    }
    reply += ".";
    SendLine(reply);
}

void TPOP3SO::CmdRetr(const std::string& line) {
    const std::optional<int> index = CheckMsgNumber(GetWord(line, 1));
    if (!index) return;
    // The reply goes first: the HTTP client may already have data for the
    // fetch when the request has been sent (it reads at once), and the data
    // must follow the reply.
    SendOk(std::to_string(Drop.Size(*index)) + " octets");
    BeginRetrieve(*index);
}

void TPOP3SO::CmdDele(const std::string& line) {
    const std::optional<int> index = CheckMsgNumber(GetWord(line, 1));
    if (!index) return;
    Drop.MarkDeleted(*index);
    SendOk("message " + std::to_string(*index + 1) + " deleted");
}

void TPOP3SO::CmdNoop(const std::string&) {
    SendOk();
}

void TPOP3SO::CmdRset(const std::string&) {
    Drop.UndeleteAll();
    SendOk("maildrop has " + std::to_string(Drop.LiveCount()) + " messages (" +
           std::to_string(Drop.LiveSize()) + " octets)");
}

void TPOP3SO::CmdQuitAuthorization(const std::string&) {
    SignOff();
}

// Deletions take effect only this way; the commit sends the sign-off.
void TPOP3SO::CmdQuitTransaction(const std::string&) {
    CommitDeletions();
}

void TPOP3SO::CmdTop(const std::string& line) {
    const std::optional<int> index = CheckMsgNumber(GetWord(line, 1));
    if (!index) return;
    // RFC 1939: the header block, then as many body lines as asked for
    // (none without a count).
    const std::string lineCount = GetWord(line, 2);
    if (!IsShortDecimal(lineCount)) {
        SendErr("Invalid parameter: " + lineCount);
        return;
    }
    SendOk();
    BeginTop(*index, lineCount.empty() ? 0 : std::stoi(lineCount));
}
