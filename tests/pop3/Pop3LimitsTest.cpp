// The session's bound on pending input, the messages to the main window, and
// that passwords never reach the log.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "POP3SO/MainWindow.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Wait.h"
#include "tests/pop3/Pop3Harness.h"

namespace {

using pop3test::TLoginScript;
using pop3test::TPop3Pair;
using pop3test::TWatchdog;

constexpr uint64_t kFloodBytes = 10ull * 1024 * 1024;
// The base class appends at most this much per readable event.
constexpr size_t kLargestRead = 1023;

struct TFloodCase {
    const char* Name;
    std::string Block;  // repeated until the flood is sent
};

class Pop3FloodTest : public testing::TestWithParam<TFloodCase> {};

// A client that sends endless bytes is disconnected once its pending input
// passes 64 KiB, long before its 10 MiB are through, and the process does not
// grow with what it sent.
TEST_P(Pop3FloodTest, DisconnectsAClientThatNeverEndsALine) {
    TWatchdog watchdog;
    testutil::TLogCapture log;
    const long residentBefore = pop3test::ResidentKiB();
    {
        // A small send buffer on the client keeps the system from taking the
        // whole flood into its own buffers.
        TPop3Pair pair(TLoginScript{}, 16 * 1024);
        ASSERT_TRUE(pair.IsOpen());
        pair.ExpectGreeting();
        bool refused = false;
        const uint64_t sent = pair.Client.SendUntilRefused(GetParam().Block, kFloodBytes, refused,
                                                           4 * pop3test::kWaitMs);
        EXPECT_TRUE(refused) << "the connection took all " << sent << " bytes";
        EXPECT_LT(sent, kFloodBytes);
        RecordProperty("bytes_sent_before_refused", std::to_string(sent));
        ASSERT_TRUE(pair.Server->WaitEnded());
        EXPECT_EQ(pair.Record->FinishReason.load(), kReasonNetworkError);
        EXPECT_GT(pair.Record->MaxReceiveBuffer(), kMaxReceiveBytes);
        EXPECT_LE(pair.Record->MaxReceiveBuffer(), kMaxReceiveBytes + kLargestRead);
        EXPECT_TRUE(pair.Record->Calls().empty());
    }
    const long residentAfter = pop3test::ResidentKiB();
    ASSERT_GT(residentBefore, 0);
    EXPECT_LT(residentAfter - residentBefore, 8 * 1024) << "KiB grown";
    bool logged = false;
    for (const std::string& line : log.Texts()) {
        if (line.find("bytes without a command line; connection closed") != std::string::npos) {
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
}

std::string BlockWithInnerCarriageReturns() {
    // Holds carriage returns, each followed by other text: no line ever ends.
    std::string block;
    while (block.size() < 1000) block += "NOOPNOOP\rX";
    return block;
}

INSTANTIATE_TEST_SUITE_P(
    Floods, Pop3FloodTest,
    testing::Values(TFloodCase{"NoLineEnd", std::string(4096, 'A')},
                    TFloodCase{"InnerCarriageReturns", BlockWithInnerCarriageReturns()}),
    [](const testing::TestParamInfo<TFloodCase>& info) { return std::string(info.param.Name); });

// A long line that does end is still refused beyond the bound.
TEST(Pop3LimitsTest, AnOversizedCommandLineIsRefusedToo) {
    TWatchdog watchdog;
    TPop3Pair pair(TLoginScript{}, 16 * 1024);
    ASSERT_TRUE(pair.IsOpen());
    pair.ExpectGreeting();
    // Under the bound a long line is served.
    ASSERT_TRUE(pair.Client.Send("USER " + std::string(60000, 'b') + "\r\n", pop3test::kWaitMs));
    const std::string reply = "+OK Password need for " + std::string(60000, 'b') + "\r\n";
    EXPECT_EQ(pair.Client.Read(reply.size(), pop3test::kWaitMs), reply);
    bool refused = false;
    const std::string line = "USER " + std::string(80 * 1024, 'c') + "\r\n";
    pair.Client.SendUntilRefused(line, line.size(), refused, 4 * pop3test::kWaitMs);
    std::string rest;
    EXPECT_TRUE(pair.Client.ReadUntilClosed(rest, pop3test::kWaitMs));
    EXPECT_EQ(rest, "");
    ASSERT_TRUE(pair.Server->WaitEnded());
    EXPECT_EQ(pair.Record->FinishReason.load(), kReasonNetworkError);
}

// QUIT while a long listing is still going out: QUIT waits until the
// listing has left whole, the sign-off follows it, no byte is lost, and the
// close comes after everything.
TEST(Pop3LimitsTest, SignOffWaitsForPendingOutput) {
    TWatchdog watchdog;
    // About 6 MB of unique-id listing: more than loopback buffers take while
    // the client reads nothing. Unique-ids are at most 70 characters.
    constexpr int kMessages = 90000;
    TLoginScript script;
    script.Messages.reserve(kMessages);
    std::string listing = "+OK\r\n";
    for (int i = 1; i <= kMessages; ++i) {
        const std::string uid = std::string(60, 'u') + std::to_string(i);
        script.Messages.emplace_back("/f/inbox/" + uid, 100);
        listing += std::to_string(i) + " " + uid + "\r\n";
    }
    listing += ".\r\n";
    TPop3Pair pair(std::move(script));
    ASSERT_TRUE(pair.IsOpen());
    pair.ExpectGreeting();
    // The client reads nothing while it sends LIST and QUIT. With the
    // listing pending the session reads no more, so QUIT stays with the
    // system until most of the listing has gone.
    pair.Run({{"USER bob\r\n", "+OK Password need for bob\r\n"},
              {"PASS pw\r\n", "+OK maildrop ready\r\n"},
              {"UIDL\r\n", ""}});
    ASSERT_TRUE(pair.Client.Send("QUIT\r\n"));
    EXPECT_TRUE(testutil::WaitUntil([&] { return pair.Record->HeldNow.load(); }));
    std::string rest;
    EXPECT_TRUE(pair.Client.ReadUntilClosed(rest, pop3test::kWaitMs));
    EXPECT_EQ(rest.size(), listing.size() + 29);
    EXPECT_TRUE(rest == listing + "+OK POP3 server signing off\r\n");
    ASSERT_TRUE(pair.Server->WaitEnded());
    EXPECT_EQ(pair.Record->FinishReason.load(), kReasonCompleted);
    // QUIT came while the listing was still pending: the session held its
    // reading then, and carried QUIT out only after the listing had left.
    EXPECT_TRUE(pair.Record->ReadingHeld.load()) << "the listing left in one send";
}

// ---------------------------------------------------------------------------
// The main window's messages
// ---------------------------------------------------------------------------

struct TWindowEvent {
    uint32_t Message;
    plat::WParam Session;
    std::string Text;  // lParam's text; "(null)" for 0
    std::string PeerAddress;
    std::string UserName;
};

// A stand-in main window on a thread of its own, recording what it is sent
// and what it reads of the session during each call.
class TMainWindowThread {
  public:
    TMainWindowThread() {
        Thread = plat::Thread::Create(
            [this] {
                const plat::Window window =
                    plat::CreateWindow([this](plat::Window, uint32_t message, plat::WParam wParam,
                                              plat::LParam lParam) {
                        if (message >= kMsgSessionAdded && message <= kMsgSessionRemoved) {
                            const auto* session = reinterpret_cast<const TPOP3SO*>(wParam);
                            const char* text = reinterpret_cast<const char*>(lParam);
                            std::lock_guard<std::mutex> lock(Mutex);
                            Events.push_back({message, wParam, text ? text : "(null)",
                                              session->PeerAddress, session->UserName});
                        }
                        return plat::LResult{0};
                    });
                Window = window;
                Ready.Set();
                plat::RunMessageLoop();
            },
            nullptr, false, false);
    }
    ~TMainWindowThread() {
        if (Window != 0) plat::PostMessage(Window, plat::kMsgQuit, 0, 0);
        if (Thread != nullptr && Thread->Wait(pop3test::kWaitMs)) delete Thread;
    }
    bool WaitReady() { return Ready.Wait(pop3test::kWaitMs); }
    std::vector<TWindowEvent> Recorded() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Events;
    }

    std::atomic<plat::Window> Window{0};

  private:
    plat::Thread* Thread = nullptr;
    plat::ManualResetEvent Ready;
    std::mutex Mutex;
    std::vector<TWindowEvent> Events;
};

TEST(Pop3MainWindowTest, SessionAddedStatusAndRemoved) {
    TWatchdog watchdog;
    TMainWindowThread ui;
    ASSERT_TRUE(ui.WaitReady());
    MainWindow = ui.Window.load();
    TLoginScript script;
    script.StatusText = "\xD5\xFD\xD4\xDA\xB5\xC7\xC2\xBC\xB7\xFE\xCE\xF1\xC6\xF7...";
    {
        TPop3Pair pair(script);
        ASSERT_TRUE(pair.IsOpen());
        pair.ExpectGreeting();
        pair.Run({{"USER bob\r\n", "+OK Password need for bob\r\n"},
                  {"PASS pw\r\n", "+OK maildrop ready\r\n"},
                  {"QUIT\r\n", "+OK POP3 server signing off\r\n"}});
        pair.ExpectClosedWith(kReasonCompleted);
    }
    MainWindow = 0;
    const std::vector<TWindowEvent> events = ui.Recorded();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Message, kMsgSessionAdded);
    EXPECT_EQ(events[0].Text, "127.0.0.1");
    EXPECT_EQ(events[0].PeerAddress, "127.0.0.1");
    EXPECT_EQ(events[0].UserName, "");
    EXPECT_EQ(events[1].Message, kMsgSessionStatus);
    EXPECT_EQ(events[1].Text, script.StatusText);
    EXPECT_EQ(events[1].UserName, "bob");
    EXPECT_EQ(events[2].Message, kMsgSessionRemoved);
    EXPECT_EQ(events[2].Text, "(null)");
    EXPECT_NE(events[0].Session, 0u);
    EXPECT_EQ(events[1].Session, events[0].Session);
    EXPECT_EQ(events[2].Session, events[0].Session);
}

// ---------------------------------------------------------------------------
// Credentials
// ---------------------------------------------------------------------------

TEST(Pop3LimitsTest, PasswordsNeverReachTheLog) {
    TWatchdog watchdog;
    testutil::TLogCapture log;
    {
        TPop3Pair pair(TLoginScript{});
        ASSERT_TRUE(pair.IsOpen());
        pair.ExpectGreeting();
        pair.Run({{"USER bob\r\n", "+OK Password need for bob\r\n"},
                  {"PASS Zq7 secret phrase\r\n", "+OK maildrop ready\r\n"},
                  {"PASS Zq7 again\r\n", "-ERR Command invalid in transaction state\r\n"}});
        pair.CloseClientExpect(kReasonNetworkError);
        EXPECT_EQ(pair.Record->Calls(),
                  std::vector<std::string>{"BeginLogin bob|Zq7 secret phrase"});
    }
    const std::vector<std::string> lines = log.Texts();
    EXPECT_FALSE(lines.empty());  // the session's end was logged
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Zq7"), std::string::npos) << line;
    }
}

}  // namespace
