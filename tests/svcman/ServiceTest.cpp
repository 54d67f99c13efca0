// The POP3 listening service in-process with real POP3 sessions: clients on
// loopback, a stand-in main window on its own thread, the log captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Option/Settings.h"
#include "POP3SO/MainWindow.h"
#include "SvcMan2/SvcMan2.h"
#include "SvcTestUtil.h"
#include "platform/spare_descriptor.h"
#include "tests/common/LogCapture.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/System.h"
#include "tests/common/Wait.h"

namespace {

using testutil::kWaitMs;

constexpr const char* kGreeting = "+OK Vazivod Ovida POP3 Service Ready";
constexpr const char* kSignOff = "+OK POP3 server signing off";
constexpr const char* kStoppedLine = "*********** Main Service Stopped *************";

// The port a POP3Port value listens on.
struct TPortCase {
    int32_t Pop3Port;
    uint16_t Expected;
};

constexpr TPortCase kPortCases[] = {
    {110, 110}, {1, 1},      {65535, 65535},    {65536 + 110, 110},     {65536, 110},
    {0, 110},   {-1, 65535}, {0x7FFF0000, 110}, {2 * 65536 + 995, 995},
};

TEST(ListenPort, LowSixteenBitsOrDefault) {
    for (const TPortCase& c : kPortCases)
        EXPECT_EQ(ListenPortFor(c.Pop3Port), c.Expected) << "POP3Port " << c.Pop3Port;
}

// Each test runs a fresh service on a free port.
class ServiceFixture : public testing::Test {
  protected:
    void SetUp() override {
        baseCount_ = ConnectionCount.load();
        baseWorkers_ = LiveWorkerCount();
        SetListenPortOverride(0);
        // No SMTP port unless a test asks for one: the default (25, or 1025)
        // is one port for every test run at the same time.
        SetSmtpPortOverride(0);
    }
    void TearDown() override {
        StopServiceThread();
        EXPECT_TRUE(testutil::WaitUntil([&] { return LiveWorkerCount() == baseWorkers_; }));
        SetListenPortOverride(-1);
        SetSmtpPortOverride(-1);
        SetWorkerTiming(kWorkerTimerSeconds, kSessionTimeoutSeconds);
    }

    uint16_t Start() {
        StartServiceThread();
        if (!ServiceReadyEvent.Wait(kWaitMs)) return 0;
        return ListeningPort();
    }

    bool Greeted(testutil::TLoopbackClient& client, uint16_t port,
                 const char* address = "127.0.0.1") {
        std::string line;
        return client.Connect(port, address) && client.ReadLine(line) && line == kGreeting;
    }

    std::string Ask(testutil::TLoopbackClient& client, const std::string& command) {
        std::string line;
        if (!client.Send(command + "\r\n") || !client.ReadLine(line)) return "(no reply)";
        return line;
    }

    bool CountsBack() {
        return testutil::WaitUntil([&] {
            return ConnectionCount.load() == baseCount_ && LiveWorkerCount() == baseWorkers_;
        });
    }

    // The log lines of one thread, without their prefix.
    static std::vector<std::string> LinesOf(const testutil::TLogCapture& log,
                                            const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : log.Lines())
            if (line.Text.rfind(prefix, 0) == 0) out.push_back(line.Text.substr(prefix.size()));
        return out;
    }

    svctest::TMainWindowThread mainWindow_;
    testutil::TLogCapture log_;
    int32_t baseCount_ = 0;
    int32_t baseWorkers_ = 0;
};

TEST_F(ServiceFixture, TwoClientsEachOnTheirOwnWorkerSignOffInOrder) {
    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    // The listener is up before BeforeRun logs its two lines: the hyphens,
    // then "Service Main " with the prefix last.
    std::string serviceMain;
    ASSERT_TRUE(testutil::WaitUntil([&] {
        const auto lines = log_.Lines();
        for (size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].Text.rfind("Service Main Thread ", 0) == 0 &&
                lines[i - 1].Text == std::string(54, '-')) {
                serviceMain = lines[i].Text;
                return true;
            }
        }
        return false;
    }));
    testutil::TLoopbackClient first, second;
    ASSERT_TRUE(Greeted(first, port));
    ASSERT_TRUE(Greeted(second, port));
    EXPECT_EQ(Ask(first, "USER bob"), "+OK Password need for bob");
    EXPECT_EQ(Ask(second, "user alice"), "+OK Password need for alice");
    EXPECT_EQ(Ask(first, "STAT"), "-ERR USER or PASS wanted");
    EXPECT_EQ(ConnectionCount.load(), baseCount_ + 2);

    const auto added = log_.Ending("Add TPOP3SO; [127.0.0.1]");
    ASSERT_EQ(added.size(), 2u);
    std::set<std::string> prefixes;
    for (const auto& line : added) prefixes.insert(testutil::ThreadPrefixOf(line.Text));
    EXPECT_EQ(prefixes.size(), 2u) << "both sessions on one thread";
    // Neither is the service thread.
    EXPECT_EQ(prefixes.count(serviceMain.substr(13)), 0u);

    EXPECT_EQ(Ask(first, "QUIT"), kSignOff);
    EXPECT_EQ(Ask(second, "QUIT"), kSignOff);
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(second.WaitClosed());
    ASSERT_TRUE(CountsBack());

    // In this order on each worker (the session's own HTTP client may log
    // its end in between): stopped with reason 1, destroyed, terminated.
    for (const std::string& prefix : prefixes) {
        const auto lines = LinesOf(log_, prefix);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Terminated.") << prefix;
        const auto stopped =
            std::find(lines.begin(), lines.end(), "TPOP3SO Stopped: 127.0.0.1; Reason: 1");
        const auto destroyed = std::find(stopped, lines.end(), "TPOP3SO Destroyed");
        EXPECT_NE(stopped, lines.end()) << prefix;
        EXPECT_NE(destroyed, lines.end()) << prefix;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Terminated."), 1) << prefix;
    }
    ASSERT_TRUE(testutil::WaitUntil([&] { return mainWindow_.Count(kMsgSessionRemoved) == 2; }));
    EXPECT_EQ(mainWindow_.Texts(kMsgSessionAdded),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

// The line that logs a session's end says how it ended: a client that hangs
// up between commands (as after CAPA) closes normally, one that hangs up in
// the middle of a command breaks the connection, and a failed log-in names
// its cause (never the password).
TEST_F(ServiceFixture, EndLinesSayHowEachSessionEnded) {
    const plat::SocketHandle closed = plat::OpenTcpSocket();
    ASSERT_TRUE(plat::BindSocket(closed, plat::ParseIPv4("127.0.0.1"), 0));
    const uint16_t closedPort = plat::LocalPort(closed);
    plat::CloseSocketHandle(closed);
    THttpServerSetting settings = DefaultSettings();
    settings.HttpServer = "http://127.0.0.1:" + std::to_string(closedPort) + "/httpmail.asp";
    StoreSettings(settings);
    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    const struct {
        const char* Name;
        std::vector<std::string> Commands;  // each answered before the next
        std::string Rest;                   // sent last, unanswered
        std::string EndLine;
        bool NetworkError;  // the session logs a network error's status line
    } cases[] = {
        {"hang-up after CAPA", {"CAPA"}, "", "Reason: 3; closed by the client", false},
        {"hang-up before any command", {}, "", "Reason: 3; closed by the client", false},
        {"hang-up in a command", {"CAPA"}, "STA", "Reason: 3", true},
        {"failed log-in",
         {"USER bob", "PASS open-sesame-7"},
         "",
         "Reason: 1; log-in failed: Mail server connection failed: connection refused",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        log_.Clear();
        testutil::TLoopbackClient client;
        ASSERT_TRUE(Greeted(client, port));
        for (const std::string& command : c.Commands) EXPECT_NE(Ask(client, command), "(no reply)");
        if (!c.Rest.empty()) {
            ASSERT_TRUE(client.Send(c.Rest));
        }
        std::string rest;
        if (c.Commands.size() == 2) {
            EXPECT_TRUE(client.ReadUntilClosed(rest));
        } else {
            client.Close();
        }
        ASSERT_TRUE(CountsBack());
        const std::string ending = "TPOP3SO Stopped: 127.0.0.1; " + c.EndLine;
        EXPECT_EQ(log_.CountEnding(ending), 1u) << ending;
        EXPECT_EQ(log_.ContainsPart("TPOP3SO: Status: "), c.NetworkError);
        EXPECT_FALSE(log_.ContainsPart("open-sesame-7"));
    }
}

TEST_F(ServiceFixture, PortInUseReportsTheErrorAndNeverSignalsReady) {
    // Another listener holds the port on every address.
    const plat::SocketHandle holder = plat::OpenTcpSocket();
    ASSERT_TRUE(plat::BindSocket(holder, 0, 0));
    ASSERT_TRUE(plat::ListenSocket(holder, 5));
    const uint16_t taken = plat::LocalPort(holder);
    SetListenPortOverride(taken);

    StartServiceThread();
    ASSERT_TRUE(testutil::WaitUntil([&] { return mainWindow_.Count(kMsgListenFailed) == 1; }));
    // The service thread logs "Service Main ..." once the start is over: by
    // then the ready signal would have been given.
    ASSERT_TRUE(testutil::WaitUntil([&] {
        for (const auto& line : log_.Lines())
            if (line.Text.rfind("Service Main Thread ", 0) == 0) return true;
        return false;
    }));
    EXPECT_FALSE(ServiceReadyEvent.IsSet());
    EXPECT_EQ(ListeningPort(), 0);
    EXPECT_EQ(log_.CountEnding("POP3 Server: Status: Initing socket; Reason: Network error; "
                               "Host: ; Socket error: [10048]: Address already in use"),
              1u);
    EXPECT_EQ(ConfiguredPortValue(), taken);
    // Stopping a service that never listened still logs the stop.
    StopServiceThread();
    EXPECT_TRUE(log_.Contains(kStoppedLine));
    plat::CloseSocketHandle(holder);
}

TEST_F(ServiceFixture, StopWithTwoClientsClosesListenerAndReleasesBothSessions) {
    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    testutil::TLoopbackClient first, second;
    ASSERT_TRUE(Greeted(first, port));
    ASSERT_TRUE(Greeted(second, port));
    EXPECT_EQ(Ask(first, "USER bob"), "+OK Password need for bob");
    ASSERT_EQ(ConnectionCount.load(), baseCount_ + 2);

    StopServiceThread();
    EXPECT_TRUE(log_.Contains(kStoppedLine));
    EXPECT_FALSE(ServiceReadyEvent.IsSet());
    // The listener is gone at once: a new client gets no greeting.
    testutil::TLoopbackClient late;
    std::string line;
    EXPECT_FALSE(late.Connect(port) && late.ReadLine(line, 500));

    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(second.WaitClosed());
    ASSERT_TRUE(CountsBack());
    EXPECT_EQ(log_.CountEnding("TPOP3SO Destroyed"), 2u);
    EXPECT_EQ(log_.CountEnding("Terminated."), 2u);
    EXPECT_TRUE(testutil::WaitUntil([&] { return mainWindow_.Count(kMsgSessionRemoved) == 2; }));
}

TEST_F(ServiceFixture, IdleClientIsDisconnectedWithReasonFour) {
    SetWorkerTiming(1, 1);
    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    testutil::TLoopbackClient client;
    ASSERT_TRUE(Greeted(client, port));
    EXPECT_TRUE(client.WaitClosed(5000));
    ASSERT_TRUE(CountsBack());
    EXPECT_EQ(log_.CountEnding("TPOP3SO Stopped: 127.0.0.1; Reason: 4"), 1u);
}

TEST_F(ServiceFixture, StartTwiceKeepsOneThreadAndRestartMakesANewListener) {
    ASSERT_NE(Start(), 0);
    TMainThread* thread = ServiceThread;
    EXPECT_TRUE(StartServiceThread());
    EXPECT_EQ(ServiceThread, thread);
    StopServiceThread();
    EXPECT_EQ(ServiceThread, nullptr);

    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    testutil::TLoopbackClient client;
    EXPECT_TRUE(Greeted(client, port));
    EXPECT_EQ(log_.CountEnding("POP3 Server Destroyed"), 1u);
}

// A worker whose session has ended leaves its thread to the next connection:
// each session still has a worker of its own, counted and logged as always,
// but the sessions one after another run on one kernel thread.
TEST_F(ServiceFixture, SessionsOneAfterAnotherRunOnOneThreadAndCountAsBefore) {
    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    constexpr int kSessions = 4;
    for (int i = 0; i < kSessions; ++i) {
        testutil::TLoopbackClient client;
        ASSERT_TRUE(Greeted(client, port));
        EXPECT_EQ(ConnectionCount.load(), baseCount_ + 1);
        EXPECT_EQ(Ask(client, "QUIT"), kSignOff);
        EXPECT_TRUE(client.WaitClosed());
        ASSERT_TRUE(CountsBack());
        // The ended worker's thread waits for the next one.
        ASSERT_TRUE(testutil::WaitUntil([] { return plat::IdleThreadCount() > 0; }));
    }
    const auto added = log_.Ending("Add TPOP3SO; [127.0.0.1]");
    ASSERT_EQ(added.size(), size_t(kSessions));
    std::set<std::string> prefixes;
    for (const auto& line : added) prefixes.insert(testutil::ThreadPrefixOf(line.Text));
    EXPECT_EQ(prefixes.size(), 1u) << "a new thread for each session";
    EXPECT_EQ(log_.CountEnding("TPOP3SO Stopped: 127.0.0.1; Reason: 1"), size_t(kSessions));
    EXPECT_EQ(log_.CountEnding("Terminated."), size_t(kSessions));
}

// With the process out of descriptors, pending connections are taken, told
// that the server is busy and closed, instead of being reported again and
// again; once descriptors are free, clients are served again.
//
// This runs in a process of its own (below): the undefined-behaviour
// sanitizer's vptr check reads an object's type through a pipe, which a
// process without descriptors cannot make, and then reports a sound object
// as having an invalid vptr.
TEST_F(ServiceFixture, DISABLED_OutOfDescriptorsInThisProcess) {
    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    constexpr int kClients = 6;
    const uint64_t limit = plat::OpenFileSoftLimit();
    // Two descriptors to spare: one for a client, one for the accept; the
    // worker's queue then finds none, and later accepts fail outright.
    const int used = plat::OpenDescriptorCount();
    ASSERT_GT(used, 0);
    ASSERT_TRUE(plat::SetOpenFileSoftLimit(uint64_t(used) + 2));
    // One client at a time, each answered before the next socket is made:
    // the test's own sockets share the process's descriptors, and one made
    // while the service has freed its spare to take a connection would take
    // that descriptor first, leaving the service nothing to shed with.
    std::vector<std::unique_ptr<testutil::TLoopbackClient>> open;
    std::vector<std::string> lines;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<testutil::TLoopbackClient>();
        if (!client->Connect(port)) break;  // the test's own socket: out of descriptors
        std::string line;
        if (client->ReadLine(line, 5000)) lines.push_back(line);
        open.push_back(std::move(client));
    }
    ASSERT_TRUE(plat::SetOpenFileSoftLimit(limit));
    const std::string busy(kBusyReply, sizeof kBusyReply - 3);  // without CR LF
    EXPECT_GT(std::count(lines.begin(), lines.end(), busy), 0)
        << "no client was told that the server is busy; the limit did not bite";
    for (const std::string& line : lines) EXPECT_TRUE(line == busy || line == kGreeting) << line;
    // Each refused connection is logged once; a spinning accept would log
    // without end.
    const size_t refusals = log_.CountEnding("connection closed: [10024]: Too many open files") +
                            log_.CountEnding("accepting paused: [10024]: Too many open files");
    EXPECT_LE(refusals, size_t(2 * kClients));
    open.clear();
    ASSERT_TRUE(testutil::WaitUntil([&] { return LiveWorkerCount() == baseWorkers_; }));
    testutil::TLoopbackClient after;
    EXPECT_TRUE(Greeted(after, port));
}

TEST_F(ServiceFixture, OutOfDescriptorsShedsConnectionsWithoutSpinning) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows sets a process no descriptor limit to run out of";
#endif
    const svctest::TChildRun child =
        svctest::RunThisTestProgram("ServiceFixture.DISABLED_OutOfDescriptorsInThisProcess");
    EXPECT_EQ(child.Status, 0) << child.Output;
    EXPECT_NE(child.Output.find("[  PASSED  ] 1 test."), std::string::npos) << child.Output;
    // The only sanitizer reports the child may give are the vptr checks it
    // could not make: any other report fails the test.
    EXPECT_EQ(child.OtherSanitizerReports, 0u) << child.Output;
    if (child.UnreadVptrChecks > 0)
        std::printf("vptr checks the sanitizer could not make without descriptors: %zu\n",
                    child.UnreadVptrChecks);
}

// A connection that gets no worker thread is told so and closed; the service
// goes on, and serves the next one once threads are to be had.
TEST_F(ServiceFixture, ConnectionWithoutAWorkerThreadIsToldTheServerIsBusy) {
    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    plat::SetThreadCreateFault([] { return true; });
    testutil::TLoopbackClient refused;
    std::string line;
    const bool answered = refused.Connect(port) && refused.ReadLine(line);
    const bool closed = refused.WaitClosed();
    plat::SetThreadCreateFault({});
    ASSERT_TRUE(answered);
    EXPECT_EQ(line + "\r\n", kBusyReply);
    EXPECT_TRUE(closed);
    // The service thread logs and lowers the count after the close the
    // client has seen: waited for.
    EXPECT_TRUE(testutil::WaitUntil([&] {
        return log_.CountEnding("POP3 Server: no worker thread; connection closed") == 1u &&
               ConnectionCount.load() == baseCount_;
    }));
    EXPECT_EQ(log_.CountEnding("POP3 Server: no worker thread; connection closed"), 1u);
    testutil::TLoopbackClient after;
    EXPECT_TRUE(Greeted(after, port));
}

// A service thread that the system refuses: the caller learns of it, the
// log says so, and nothing runs; a later start works.
TEST_F(ServiceFixture, RefusedServiceThreadIsReported) {
    plat::SetThreadCreateFault([] { return true; });
    const bool started = StartServiceThread();
    plat::SetThreadCreateFault({});
    EXPECT_FALSE(started);
    EXPECT_EQ(ServiceThread, nullptr);
    EXPECT_FALSE(ServiceReadyEvent.IsSet());
    EXPECT_TRUE(log_.ContainsPart("Service thread creation failed"));
    EXPECT_NE(Start(), 0);
}

// Clients that reset the connection (linger on, time 0) before, during or
// right after the greeting, as port scanners and TCP health checks do: each
// session ends, its row goes, and the counts come back, soon and without
// waiting for the inactivity time-out.
enum class TResetPoint { BeforeGreeting, DuringGreeting, AfterGreeting };

struct TResetCase {
    const char* Name;
    TResetPoint Point;
};

constexpr TResetCase kResetCases[] = {
    {"before the greeting", TResetPoint::BeforeGreeting},
    {"during the greeting", TResetPoint::DuringGreeting},
    {"right after the greeting", TResetPoint::AfterGreeting},
};

// How soon the sessions of reset clients must be gone.
constexpr uint32_t kResetSessionsEndMs = 1000;

TEST_F(ServiceFixture, ClientsThatResetAtAnyPointOfTheStartEndTheirSessions) {
    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    constexpr int kClientsEach = 20;
    int added = 0;
    for (const TResetCase& c : kResetCases) {
        SCOPED_TRACE(c.Name);
        for (int i = 0; i < kClientsEach; ++i) {
            testutil::TLoopbackClient client;
            ASSERT_TRUE(client.Connect(port));
            ASSERT_TRUE(client.WaitConnected());
            if (c.Point == TResetPoint::DuringGreeting) {
                EXPECT_EQ(client.Read(1), "+");
            } else if (c.Point == TResetPoint::AfterGreeting) {
                std::string line;
                ASSERT_TRUE(client.ReadLine(line));
                EXPECT_EQ(line, kGreeting);
            }
            client.Abort();
        }
        // Every client becomes a session (the kernel hands a connection
        // reset in the queue to accept all the same) ...
        added += kClientsEach;
        ASSERT_TRUE(testutil::WaitUntil([&] {
            return mainWindow_.Count(kMsgSessionAdded) == added;
        })) << "added "
            << mainWindow_.Count(kMsgSessionAdded) << " of " << added;
        // ... and every session ends, with its worker and its count.
        EXPECT_TRUE(testutil::WaitUntil(
            [&] {
                return mainWindow_.Count(kMsgSessionRemoved) == added &&
                       ConnectionCount.load() == baseCount_ && LiveWorkerCount() == baseWorkers_;
            },
            kResetSessionsEndMs))
            << "removed " << mainWindow_.Count(kMsgSessionRemoved) << " of " << added
            << ", connections " << ConnectionCount.load() - baseCount_ << ", workers "
            << LiveWorkerCount() - baseWorkers_;
    }
    EXPECT_EQ(log_.CountEnding("Terminated."), size_t(added));
    // The service still serves.
    testutil::TLoopbackClient after;
    EXPECT_TRUE(Greeted(after, port));
}

}  // namespace

namespace {

// The SMTP port beside the POP3 one, from SMTPPort or the override: 0 in
// either is no SMTP service, and an SMTP port that cannot be had leaves the
// POP3 service up.
class SmtpFixture : public ServiceFixture {
  protected:
    void TearDown() override {
        ServiceFixture::TearDown();
        for (plat::SocketHandle h : holders_) plat::CloseSocketHandle(h);
        StoreSettings(DefaultSettings());
    }
    // A port of 127.0.0.1 that this test holds listening; 0 when none.
    uint16_t HeldPort() {
        const plat::SocketHandle h = plat::OpenTcpSocket(plat::AddressFamily::IPv4);
        holders_.push_back(h);
        if (!plat::BindSocket(h, plat::LoopbackAddress(plat::AddressFamily::IPv4), 0) ||
            !plat::ListenSocket(h, 5))
            return 0;
        return plat::LocalPort(h);
    }
    // A port that was free a moment ago.
    static uint16_t FreePort() {
        const plat::SocketHandle h = plat::OpenTcpSocket(plat::AddressFamily::IPv4);
        uint16_t port = 0;
        if (plat::BindSocket(h, plat::LoopbackAddress(plat::AddressFamily::IPv4), 0))
            port = plat::LocalPort(h);
        plat::CloseSocketHandle(h);
        return port;
    }
    static bool SmtpGreets(uint16_t port) {
        testutil::TLoopbackClient client;
        std::string line;
        return client.Connect(port) && client.ReadLine(line) && line.rfind("220 ", 0) == 0;
    }

    std::vector<plat::SocketHandle> holders_;
};

TEST_F(SmtpFixture, PortFromTheSettingsOrTheOverrideAndZeroIsOff) {
    const uint16_t wanted = FreePort();
    ASSERT_NE(wanted, 0);
    const uint16_t forced = FreePort();
    ASSERT_NE(forced, 0);
    const struct {
        const char* Name;
        int32_t Setting;
        int32_t Override;
        uint16_t Listens;  // 0: no SMTP service
    } cases[] = {
        {"from the settings", wanted, -1, wanted},
        {"settings 0", 0, -1, 0},
        {"override", wanted, forced, forced},
        {"override 0", wanted, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpServerSetting s = DefaultSettings();
        s.SMTPPort = c.Setting;
        StoreSettings(s);
        SetSmtpPortOverride(c.Override);
        const uint16_t port = Start();
        ASSERT_NE(port, 0);
        testutil::TLoopbackClient pop3;
        EXPECT_TRUE(Greeted(pop3, port));
        EXPECT_EQ(SmtpListeningPort(), c.Listens);
        EXPECT_EQ(SmtpListenError(), 0);
        if (c.Listens != 0) {
            EXPECT_TRUE(SmtpGreets(c.Listens));
        }
        // Off is off: the port the settings name is not listened on.
        if (c.Listens != wanted) {
            testutil::TLoopbackClient refused;
            // refused: the connection ends at once, no greeting
            EXPECT_TRUE(!refused.Connect(wanted) || refused.WaitClosed());
        }
        pop3.Close();
        StopServiceThread();
        EXPECT_TRUE(CountsBack());
    }
}

TEST_F(SmtpFixture, TakenSmtpPortLeavesThePop3ServiceUp) {
    const uint16_t taken = HeldPort();
    ASSERT_NE(taken, 0);
    THttpServerSetting s = DefaultSettings();
    s.SMTPPort = taken;
    StoreSettings(s);
    SetSmtpPortOverride(-1);
    const uint16_t port = Start();
    ASSERT_NE(port, 0);
    EXPECT_EQ(mainWindow_.Count(kMsgListenFailed), 0);
    testutil::TLoopbackClient client;
    ASSERT_TRUE(Greeted(client, port));
    EXPECT_EQ(Ask(client, "USER bob"), "+OK Password need for bob");
    EXPECT_EQ(SmtpListeningPort(), 0);
    EXPECT_EQ(SmtpListenError(), plat::kErrAddrInUse);
    EXPECT_EQ(log_.CountEnding("SMTP Server: not listening: [10048]: Address already in use"), 1u);
}

}  // namespace

namespace {

// The service keeps to the local machine (127.0.0.1) unless AllowRemote is
// set: then every local address is served, 127.0.0.2 among them.
class RemoteFixture : public ServiceFixture {
  protected:
    void TearDown() override {
        ServiceFixture::TearDown();
        StoreSettings(DefaultSettings());
    }
};

TEST_F(RemoteFixture, AllowRemoteChoosesTheAddresses) {
    const struct {
        const char* Name;
        bool AllowRemote;
        bool OtherAddressServed;
    } cases[] = {{"local only", false, false}, {"remote allowed", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpServerSetting s = DefaultSettings();
        s.AllowRemote = c.AllowRemote;
        StoreSettings(s);
        const uint16_t port = Start();
        ASSERT_NE(port, 0);
        testutil::TLoopbackClient local;
        EXPECT_TRUE(Greeted(local, port));
        testutil::TLoopbackClient other;
        std::string line;
        const bool served =
            other.Connect(port, "127.0.0.2") && other.ReadLine(line) && line == kGreeting;
        EXPECT_EQ(served, c.OtherAddressServed);
        local.Close();
        other.Close();
        StopServiceThread();
        EXPECT_TRUE(CountsBack());
    }
}

}  // namespace

namespace {

// The service listens on ::1 beside 127.0.0.1 (on both any-addresses with
// AllowRemote), on one port: a client that finds "localhost" at ::1 first
// is served there.
class IPv6Fixture : public RemoteFixture {
  protected:
    void SetUp() override {
        if (!testutil::HasIPv6Loopback()) GTEST_SKIP() << testutil::kNoIPv6Loopback;
        RemoteFixture::SetUp();
    }
};

TEST_F(IPv6Fixture, ServesIPv6BesideIPv4OnOnePort) {
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote allowed" : "local only");
        THttpServerSetting s = DefaultSettings();
        s.AllowRemote = remote;
        StoreSettings(s);
        const int before = mainWindow_.Count(kMsgSessionAdded);
        const uint16_t port = Start();
        ASSERT_NE(port, 0);
        testutil::TLoopbackClient v6, v4;
        ASSERT_TRUE(Greeted(v6, port, "::1"));
        ASSERT_TRUE(Greeted(v4, port, "127.0.0.1"));
        EXPECT_EQ(Ask(v6, "USER bob"), "+OK Password need for bob");
        EXPECT_EQ(Ask(v6, "QUIT"), kSignOff);
        EXPECT_TRUE(v6.WaitClosed());
        ASSERT_TRUE(
            testutil::WaitUntil([&] { return mainWindow_.Count(kMsgSessionAdded) == before + 2; }));
        const std::vector<std::string> rows = mainWindow_.Texts(kMsgSessionAdded);
        EXPECT_EQ(std::count(rows.begin() + before, rows.end(), "::1"), 1);
        EXPECT_EQ(log_.CountEnding("Add TPOP3SO; [::1]"), 1u);
        v4.Close();
        StopServiceThread();
        EXPECT_TRUE(CountsBack());
        log_.Clear();
    }
}

// A port that another program holds on ::1 alone is taken for the service:
// the port-taken error, and nothing left listening on 127.0.0.1 either.
TEST_F(IPv6Fixture, PortTakenOnIPv6IsThePortTakenError) {
    const plat::SocketHandle holder = plat::OpenTcpSocket(plat::AddressFamily::IPv6);
    ASSERT_TRUE(plat::BindSocket(holder, plat::LoopbackAddress(plat::AddressFamily::IPv6), 0));
    ASSERT_TRUE(plat::ListenSocket(holder, 5));
    const uint16_t taken = plat::LocalPort(holder);
    SetListenPortOverride(taken);

    StartServiceThread();
    ASSERT_TRUE(testutil::WaitUntil([&] { return mainWindow_.Count(kMsgListenFailed) == 1; }));
    EXPECT_EQ(LastListenError(), plat::kErrAddrInUse);
    EXPECT_FALSE(ServiceReadyEvent.IsSet());
    EXPECT_EQ(ListeningPort(), 0);
    EXPECT_EQ(log_.CountEnding("POP3 Server IPv6: Status: Initing socket; Reason: Network error; "
                               "Host: ; Socket error: [10048]: Address already in use"),
              1u);
    // 127.0.0.1 at that port is free again.
    const plat::SocketHandle probe = plat::OpenTcpSocket();
    EXPECT_TRUE(plat::BindSocket(probe, plat::ParseIPv4("127.0.0.1"), plat::HostToNet16(taken)));
    plat::CloseSocketHandle(probe);
    StopServiceThread();
    plat::CloseSocketHandle(holder);
}

}  // namespace
