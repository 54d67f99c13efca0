// The fixed texts (error, state, reason, status line, thread prefix) and the
// line rule of GetLine.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/common/LogCapture.h"
#include "tests/zsocket/test_util.h"

namespace {

using testutil::TLogCapture;

// One row pairs a code with the whole string WinSockErrorText must return, brackets and number
// included, so any change of the format shows in every row.
struct ErrorTextCase {
    int32_t code;
    const char* text;
};

// Besides known codes the rows probe the gaps: 10072 directly follows the known 10071 and 11005
// the known 11004, and both fall back to "(Unknown)". Zero has no text of its own either, and a
// negative code keeps its sign.
const ErrorTextCase kErrorTextCases[] = {
    {0, "[0]: (Unknown)"},
    {12345, "[12345]: (Unknown)"},
    {-1, "[-1]: (Unknown)"},
    {10004, "[10004]: Interrupted system call"},
    {10035, "[10035]: Operation would block"},
    {10047, "[10047]: Address family not supported by protocol family"},
    {10048, "[10048]: Address already in use"},
    {10054, "[10054]: Connection reset by peer"},
    {10058, "[10058]: Can't send after socket shutdown"},
    {10061, "[10061]: Connection refused"},
    {10071, "[10071]: Too many levels of remote in path"},
    {10072, "[10072]: (Unknown)"},
    {10091, "[10091]: Network sub-system is unusable"},
    {10093, "[10093]: WinSock not initialized"},
    {11001, "[11001]: Host not found"},
    {11004, "[11004]: No Data"},
    {11005, "[11005]: (Unknown)"},
};

TEST(WinSockErrorText, Table) {
    for (const ErrorTextCase& c : kErrorTextCases) {
        EXPECT_EQ(WinSockErrorText(c.code), c.text) << c.code;
    }
}

TEST(StateAndReasonTexts, Tables) {
    // The position in each array is the code itself: index 3 is "Connecting to host" as a state
    // but "Network error" as a reason. Reordering the entries changes what is tested.
    const char* states[] = {"Initing socket",     "DNS MX lookup", "Resolving IP address",
                            "Connecting to host", "Connected",     "socket closed"};
    const char* reasons[] = {"Initing socket", "Completed", "Cancel",
                             "Network error",  "Time out",  "Exception"};
    for (uint8_t i = 0; i < 6; ++i) {
        // Both sides are C strings, so STREQ compares the characters; EXPECT_EQ would compare the
        // pointers.
        EXPECT_STREQ(StateText(i), states[i]);
        EXPECT_STREQ(ReasonText(i), reasons[i]);
    }
    // 6 is the first value past the six known ones and 200 lies far outside; both must give the
    // fallback text.
    EXPECT_STREQ(StateText(6), "(Unknown)");
    EXPECT_STREQ(ReasonText(200), "(Unknown)");
}

TEST(ThreadPrefix, UpperHexWithoutLeadingZeros) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "Thread %X: ", plat::CurrentThreadId());
    const std::string prefix = ThreadPrefix();
    EXPECT_EQ(prefix, expected);
    // "Thread " takes 7 characters and ": " takes 2, so more than 9 means at least one digit. The
    // assertion stops the test before prefix[7] is read from a shorter string.
    ASSERT_GT(prefix.size(), 9u);
    EXPECT_NE(prefix[7], '0');
    // The loop leaves out the closing ": ". For "Thread 1A2B: ", 13 characters long, it checks
    // indexes 7 to 10. Adding 2 to i, instead of subtracting it from the size, cannot wrap below
    // zero.
    for (size_t i = 7; i + 2 < prefix.size(); ++i) {
        EXPECT_TRUE((prefix[i] >= '0' && prefix[i] <= '9') ||
                    (prefix[i] >= 'A' && prefix[i] <= 'F'))
            << prefix;
    }
}

// --- GetLine ---------------------------------------------------------------

struct LineCase {
    const char* name;
    // A std::string with an explicit length can hold a NUL byte; a plain C string would end at it
    // and cut the row short.
    std::string buffer;
    bool taken;
};

// GoogleTest finds this overload by argument type and shows the row's name in failures instead of
// dumping the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// Only the last two characters decide, and CR and LF count alike in any mix. So "USER a\n" stays
// while "USER a\n\n" is taken, and "USER a\r\nPA" stays although its first line is complete.
const LineCase kLineCases[] = {
    {"crlf", "USER a\r\n", true},
    {"two_lines_one_piece", "USER a\r\nPASS b\r\n", true},
    {"single_lf", "USER a\n", false},
    {"lf_lf", "USER a\n\n", true},
    {"lf_cr", "USER a\n\r", true},
    {"cr_cr", "USER a\r\r", true},
    {"crlf_alone", "\r\n", true},
    {"lf_alone", "\n", false},
    {"cr_alone", "\r", false},
    {"empty", "", false},
    {"no_line_end", "USER a", false},
    {"partial_second_line", "USER a\r\nPA", false},
    {"trailing_cr_only", "USER a\r", false},
    {"nul_bytes_kept", std::string("A\0B\r\n", 5), true},
};

class GetLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(GetLineTable, TakesWholeBufferOnlyWhenItEndsInTwoLineEnds) {
    const LineCase& c = GetParam();
    TZSocket s;
    s.ReceiveBuffer = c.buffer;
    // The marker text shows that a refused call leaves the caller's string as it was, not merely
    // empty.
    std::string line = "untouched";
    EXPECT_EQ(s.GetLine(line), c.taken);
    if (c.taken) {
        EXPECT_EQ(line, c.buffer);
        EXPECT_TRUE(s.ReceiveBuffer.empty());
    } else {
        EXPECT_EQ(line, "untouched");
        EXPECT_EQ(s.ReceiveBuffer, c.buffer);
    }
}

// Fed one byte at a time, the buffer is handed out exactly at the bytes
// after which it ends in two line-end characters.
TEST_P(GetLineTable, ByteByByte) {
    const LineCase& c = GetParam();
    TZSocket s;
    // Mirrors what ReceiveBuffer should hold since the last line was taken, so the expected result
    // comes from the test's own copy.
    std::string pending;
    std::string got;
    for (char ch : c.buffer) {
        s.ReceiveBuffer.push_back(ch);
        pending.push_back(ch);
        const size_t n = pending.size();
        // The n >= 2 test comes first because n - 2 would wrap around on a single byte. "USER
        // a\r\nPASS b\r\n" is taken twice here, after bytes 8 and 16, whereas the same text put in
        // the buffer at once comes out as one piece.
        const bool expectTaken = n >= 2 && (pending[n - 1] == '\r' || pending[n - 1] == '\n') &&
                                 (pending[n - 2] == '\r' || pending[n - 2] == '\n');
        std::string line;
        // A wrong answer ends the test at once, since the buffer and its mirror would no longer
        // match for the bytes that follow.
        ASSERT_EQ(s.GetLine(line), expectTaken);
        if (expectTaken) {
            EXPECT_EQ(line, pending);
            got += line;
            pending.clear();
        }
    }
    // Taken pieces plus the remainder must rebuild the input, so no byte is lost or repeated. For
    // "USER a\r\nPA" that is the first 8 bytes plus "PA".
    EXPECT_EQ(got + s.ReceiveBuffer, c.buffer);
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GetLineTable, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Status line and Finish ------------------------------------------------

struct StatusCase {
    uint8_t state;
    uint8_t reason;
    int32_t error;
    const char* host;
    const char* text;
};

// The reason picks the ending: 1 adds "; Succeed.", 3 adds "; Socket error: " with the error text,
// and the other reasons stop after the host. An empty host still prints its label, giving "Host:
// ;" when an ending follows.
const StatusCase kStatusCases[] = {
    {4, 1, 0, "mail.example", "Status: Connected; Reason: Completed; Host: mail.example; Succeed."},
    {3, 3, 10061, "127.0.0.1",
     "Status: Connecting to host; Reason: Network error; Host: 127.0.0.1; Socket error: [10061]: "
     "Connection refused"},
    {0, 3, 10048, "",
     "Status: Initing socket; Reason: Network error; Host: ; Socket error: [10048]: Address "
     "already "
     "in use"},
    {4, 4, 0, "h", "Status: Connected; Reason: Time out; Host: h"},
    {5, 2, 0, "h", "Status: socket closed; Reason: Cancel; Host: h"},
    {2, 0, 0, "x.invalid", "Status: Resolving IP address; Reason: Initing socket; Host: x.invalid"},
    {0, 5, 0, "", "Status: Initing socket; Reason: Exception; Host: "},
};

TEST(GetStatusText, Table) {
    for (const StatusCase& c : kStatusCases) {
        TZSocket s;
        s.State = c.state;
        s.ErrorCode = c.error;
        s.Host = c.host;
        // The reason is passed as an argument; Finish is not called here, so the text does not
        // depend on a finished socket.
        EXPECT_EQ(s.GetStatusText(c.reason), c.text);
    }
}

TEST(Finish, OnceOnlyAndStatusLineForNetworkError) {
    TLogCapture log;
    TZSocket s;
    s.Name = "Probe";
    s.Host = "h";
    std::vector<uint8_t> reasons;
    s.OnFinish = [&](TZSocket* sender, uint8_t reason) {
        EXPECT_EQ(sender, &s);
        reasons.push_back(reason);
    };
    EXPECT_FALSE(s.Finished);
    EXPECT_EQ(s.Reason, 0);
    s.Finish(3);
    // No error code was set, yet reason 3 still prints the error part, with code 0 shown as "[0]:
    // (Unknown)".
    const std::string line = ThreadPrefix() +
                             "Probe: Status: Initing socket; Reason: Network error; Host: h; "
                             "Socket error: [0]: (Unknown)";
    EXPECT_TRUE(s.Finished);
    EXPECT_EQ(s.Reason, 3);
    EXPECT_EQ(log.Count(line), 1u);
    // This count is the baseline for both later checks: neither the repeated calls nor the finish
    // after Reset may add a line.
    const size_t linesAfterFirst = log.Texts().size();
    // The first reason wins: later calls neither replace the 3, nor call the handler, nor log,
    // even when the reason is again 3.
    s.Finish(1);
    s.Finish(3);
    EXPECT_EQ(s.Reason, 3);
    EXPECT_EQ(reasons, std::vector<uint8_t>{3});
    EXPECT_EQ(log.Texts().size(), linesAfterFirst);
    // Reset makes the object usable again.
    s.Reset();
    EXPECT_FALSE(s.Finished);
    EXPECT_EQ(s.Reason, 0);
    s.Finish(1);  // no status line for a completed finish
    // The handler attached before Reset is still in place and receives the second finish.
    EXPECT_EQ(reasons, (std::vector<uint8_t>{3, 1}));
    EXPECT_EQ(log.Texts().size(), linesAfterFirst);
}

TEST(Names, GetNameUsesClassNameWhenEmpty) {
    zstest::TProbe p;
    // The fallback follows the object's own class, so a TProbe does not report itself as
    // "TZSocket".
    EXPECT_EQ(p.GetName(), "TProbe");
    p.Name = "POP3 Server";
    EXPECT_EQ(p.GetName(), "POP3 Server");
    TZSocket s;
    EXPECT_EQ(s.GetName(), "TZSocket");
}

TEST(Construction, Defaults) {
    TZSocket s;
    EXPECT_EQ(s.SocketType, TSocketType::Tcp);
    EXPECT_EQ(s.Timeout, 120);
    EXPECT_EQ(s.Handle, plat::kInvalidSocket);
    EXPECT_EQ(s.State, kStateIniting);
    // The window exists right after construction, while there is still no socket handle.
    EXPECT_NE(s.Window, 0u);
    EXPECT_TRUE(plat::IsWindow(s.Window));
    EXPECT_EQ(s.Address, 0u);
    EXPECT_EQ(s.ReceiveMode, 0);
    EXPECT_EQ(s.SendMode, 0);
    EXPECT_FALSE(s.Finished);
    EXPECT_TRUE(WinSockStarted());
    // Asking for the peer without a connection yields an empty string and raises nothing.
    EXPECT_EQ(s.GetPeerAddress(), "");
    s.SetTimeout(300);
    EXPECT_EQ(s.Timeout, 300);
}

TEST(WinSockStartup, FlagOnly) {
    WinSockStartup();
    EXPECT_TRUE(WinSockStarted());
    // One cleanup must clear the flag even if sockets built earlier in the same process also
    // started it, so startups are not counted.
    WinSockCleanup();
    EXPECT_FALSE(WinSockStarted());
    TZSocket s;  // every constructor starts it again
    EXPECT_TRUE(WinSockStarted());
}

// ---------------------------------------------------------------------------
// errno values as the error texts show them: the pairs that mean the same
// thing give WinSock's number and text; every other value of 1 to 133 gives
// a number whose text is "(Unknown)", never one of WinSock's own.

#ifndef _WIN32  // errno values of Linux in the WinSock numbering

struct ErrnoPair {
    int err;
    int32_t code;
};

// Several errno values may share one code, such as EACCES and EPERM with 10013, so a code cannot
// always be turned back into its errno. EWOULDBLOCK needs no row because on Linux it equals
// EAGAIN.
constexpr ErrnoPair kSameMeaning[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EAGAIN, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {EPIPE, 10058},        {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
    {EUSERS, 10068},       {EDQUOT, 10069},          {ESTALE, 10070},
    {EREMOTE, 10071},
};

TEST(ErrnoCodes, EveryValueFrom1To133) {
    constexpr int kLastErrno = 133;
    for (int err = 1; err <= kLastErrno; ++err) {
        SCOPED_TRACE("errno " + std::to_string(err));
        const int32_t code = plat::MapErrno(err);
        // Stays null when the errno has no WinSock counterpart, which selects the numeric rule
        // below.
        const ErrnoPair* pair = nullptr;
        for (const ErrnoPair& p : kSameMeaning)
            if (p.err == err) pair = &p;
        if (pair != nullptr) {
            EXPECT_EQ(code, pair->code);
            EXPECT_EQ(WinSockErrorText(code).find("(Unknown)"), std::string::npos);
            continue;
        }
        // Adding 10000 to 35 through 71 would land on WinSock numbers, so those get 20000: 5 gives
        // 10005, 35 gives 20035, 72 gives 10072. Errno values 91 and 93 would also hit known
        // codes, but on Linux they are EPROTOTYPE and EPROTONOSUPPORT, which the table has already
        // handled.
        const int32_t expected = err >= 35 && err <= 71 ? 20000 + err : 10000 + err;
        EXPECT_EQ(code, expected);
        EXPECT_EQ(WinSockErrorText(code), "[" + std::to_string(code) + "]: (Unknown)");
    }
}

TEST(ErrnoCodes, ValuesThatOnceLookedLikeOtherErrors) {
    // The expected texts are written out, independent of the formula in the loop above. EIO and
    // EKEYREJECTED lie on either side of the shifted range and keep the 10000 offset.
    const struct {
        int err;
        const char* text;
    } cases[] = {
        // 10035 is "would block", which SetError drops; 10061 and 10071 are
        // WinSock errors of another meaning
        {EDEADLK, "[20035]: (Unknown)"},      {ENODATA, "[20061]: (Unknown)"},
        {EPROTO, "[20071]: (Unknown)"},       {EIO, "[10005]: (Unknown)"},
        {EKEYREJECTED, "[10129]: (Unknown)"},
    };
    for (const auto& c : cases) EXPECT_EQ(WinSockErrorText(plat::MapErrno(c.err)), c.text) << c.err;
    // Zero means no error and must stay zero, without an offset; the loop above starts at 1 and
    // does not cover it.
    EXPECT_EQ(plat::MapErrno(0), 0);
    EXPECT_EQ(plat::MapErrno(EWOULDBLOCK), 10035);
}
#endif

}  // namespace
