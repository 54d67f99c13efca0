// TZSocket on real loopback connections: connect, listen, attach, lines,
// partial sends, the stream modes, closes and refusals, datagrams, and
// sockets driven by several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/common/LogCapture.h"
#include "tests/common/Wait.h"
#include "tests/zsocket/test_util.h"

namespace {

using testutil::PumpUntil;
using testutil::Settle;
using testutil::TLogCapture;
using zstest::LoopbackPair;
using zstest::Payload;
using zstest::TProbe;

constexpr uint32_t kClientEvents = plat::kEventRead | plat::kEventConnect | plat::kEventClose;

TEST(Loopback, ClientConnectsThroughTheStates) {
    std::vector<uint8_t> states;
    std::vector<std::string> info;
    // Watch the client's states as it goes.
    TProbe client;
    client.Record();
    client.OnStatus = [&](TZSocket* s, int32_t) {
        states.push_back(s->ProgressStatus);
        states.push_back(s->State);
    };
    client.OnInfo = [&](TZSocket*, const std::string& text) { info.push_back(text); };
    TZSocket listener;
    std::unique_ptr<TZSocket> server;
    listener.OnAccept = [&](plat::SocketHandle h) {
        server = std::make_unique<TZSocket>();
        server->AttachSocket(plat::AcceptSocket(h));
    };
    listener.Listen(0);
    ASSERT_FALSE(listener.Finished);
    EXPECT_EQ(listener.State, kStateIniting);
    const uint16_t port = plat::LocalPort(listener.Handle);
    client.Host = "127.0.0.1";
    client.RemotePort = port;
    client.ConnectOnResolve = true;
    client.Start();
    ASSERT_TRUE(PumpUntil([&] { return server && client.State == kStateConnected; }));
    // Pairs of progress and state: the resolving progress (2) comes while the
    // state is still kStateIniting, the connecting one (3) with kStateConnecting.
    EXPECT_EQ(states, (std::vector<uint8_t>{2, 0, 3, 3}));
    EXPECT_EQ(info, (std::vector<std::string>{"127.0.0.1", "127.0.0.1: " + std::to_string(port)}));
    EXPECT_EQ(client.Events, std::vector<std::string>{"connect"});
    EXPECT_EQ(client.Selected(), kClientEvents);
    EXPECT_EQ(server->GetPeerAddress(), "127.0.0.1");
    EXPECT_EQ(client.GetPeerAddress(), "127.0.0.1");
    EXPECT_EQ(server->State, kStateIniting);  // an accepted socket never moves on
    client.CloseSocket();
    EXPECT_EQ(client.State, kStateClosed);
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
    EXPECT_FALSE(client.Finished);  // CloseSocket runs neither DoClose nor Finish
}

TEST(Loopback, LinesInOnePieceAreHandedOutTogether) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    pair.server->ReceiveMode = 1;
    std::string taken;
    pair.server->OnRead = [&](TZSocket* s, int32_t) {
        std::string line;
        if (s->GetLine(line)) taken += line;
    };
    pair.client->SendText("USER a\r\nPASS b\r\n");
    EXPECT_EQ(pair.client->SendMode, 0);  // all of it went out at once
    ASSERT_TRUE(PumpUntil([&] { return !taken.empty(); }));
    EXPECT_EQ(taken, "USER a\r\nPASS b\r\n");
    // A line split across pieces waits for its end.
    taken.clear();
    pair.client->SendText("NOOP\r");
    // Once the piece is in the buffer its read has been handled.
    ASSERT_TRUE(PumpUntil([&] { return pair.server->ReceiveBuffer == "NOOP\r"; }));
    Settle();
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(pair.server->ReceiveBuffer, "NOOP\r");
    pair.client->SendLine("");
    ASSERT_TRUE(PumpUntil([&] { return !taken.empty(); }));
    EXPECT_EQ(taken, "NOOP\r\r\n");
}

TEST(Loopback, StartReceiveReadsWhatIsAlreadyWaiting) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    // The client does not read yet; the data waits in the kernel. Its
    // readable event comes and is handled without a read.
    int readEvents = 0;
    pair.client->OnRead = [&](TZSocket*, int32_t) { ++readEvents; };
    pair.server->SendLine("+OK ready");
    ASSERT_TRUE(PumpUntil([&] { return readEvents > 0; }));
    Settle();
    EXPECT_TRUE(pair.client->ReceiveBuffer.empty());
    pair.client->OnRead = nullptr;
    pair.client->StartReceive();
    EXPECT_EQ(pair.client->ReceiveMode, 1);
    std::string line;
    EXPECT_TRUE(pair.client->GetLine(line));
    EXPECT_EQ(line, "+OK ready\r\n");
}

TEST(Loopback, LongLinesArriveWhole) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    pair.server->ReceiveMode = 1;
    std::string text(5000, 'x');
    text += "\r\n";
    pair.client->SendText(text);
    std::string line;
    ASSERT_TRUE(PumpUntil([&] { return pair.server->GetLine(line); }));
    EXPECT_EQ(line, text);
}

// One side sends much more than the kernel takes while the other does not
// read; more text is handed over while the first is pending. Every byte must
// arrive in order, and the send mode must say when all is out.
struct PartialSendCase {
    const char* name;
    bool fromClient;  // the connecting client or the accepted side sends
};

void PrintTo(const PartialSendCase& c, std::ostream* os) {
    *os << c.name;
}

class PartialSend : public ::testing::TestWithParam<PartialSendCase> {};

TEST_P(PartialSend, KeepsEveryByteAndReportsTheSendMode) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    TProbe& sender = GetParam().fromClient ? *pair.client : *pair.server;
    TProbe& receiver = GetParam().fromClient ? *pair.server : *pair.client;
    ASSERT_TRUE(plat::SetSendBufferSize(sender.Handle, 4096));
    const std::string first = Payload(4u << 20, 1);
    sender.SendText(first);
    ASSERT_EQ(sender.SendMode, 1);
    ASSERT_GT(sender.PendingSendBytes(), 0u);
    ASSERT_LT(sender.PendingSendBytes(), first.size()) << "nothing was taken at first";
    // What is pending is exactly the unsent tail.
    EXPECT_EQ(sender.SendBuffer.substr(sender.SendOffset),
              first.substr(first.size() - sender.PendingSendBytes()));
    if (GetParam().fromClient) {
        EXPECT_EQ(sender.Selected(), kClientEvents | plat::kEventWrite);
    }
    // What the kernel takes while the peer reads nothing is sent; the rest waits.
    Settle();
    ASSERT_EQ(sender.SendMode, 1) << "the peer reads nothing yet";
    // With a tiny send buffer loopback TCP waits for delayed acknowledgements;
    // a larger one lets the rest go quickly (still in many partial sends).
    ASSERT_TRUE(plat::SetSendBufferSize(sender.Handle, 256 * 1024));
    std::string expected = first;
    for (uint32_t i = 0; i < 3; ++i) {
        const std::string more = Payload(1000 + i, 10 + i);
        sender.SendText(more);
        expected += more;
    }
    sender.SendLine("end");
    expected += "end\r\n";
    TStringStream received;
    receiver.FReadStream = &received;
    receiver.ReceiveMode = 2;
    receiver.DoRead();  // it starts reading now
    // The sent front is dropped now and then, never left to pile up: the
    // offset stays within the first half of what is kept.
    size_t smallestKept = sender.SendBuffer.size();
    bool offsetInFirstHalf = true;
    auto watch = [&] {
        if (!sender.SendBuffer.empty()) {
            smallestKept = std::min(smallestKept, sender.SendBuffer.size());
            offsetInFirstHalf =
                offsetInFirstHalf && sender.SendOffset <= sender.SendBuffer.size() / 2;
        }
        return received.Data().size() >= expected.size();
    };
    ASSERT_TRUE(PumpUntil(watch, 30000)) << received.Data().size() << " of " << expected.size();
    PumpUntil([&] { return sender.SendMode == 0; }, 5000);
    EXPECT_EQ(received.Data().size(), expected.size());
    EXPECT_TRUE(received.Data() == expected) << "bytes lost or out of order";
    EXPECT_EQ(sender.SendMode, 0);
    EXPECT_TRUE(sender.SendBuffer.empty());
    EXPECT_EQ(sender.PendingSendBytes(), 0u);
    EXPECT_FALSE(sender.Finished);
    EXPECT_LT(smallestKept, first.size() / 2);
    EXPECT_TRUE(offsetInFirstHalf);
    if (GetParam().fromClient) {
        EXPECT_EQ(sender.Selected(), kClientEvents);  // back to 49 once all is sent
    }
}

const PartialSendCase kPartialSendCases[] = {{"client", true}, {"accepted", false}};
INSTANTIATE_TEST_SUITE_P(Sides, PartialSend, ::testing::ValuesIn(kPartialSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loopback, EmptyTextLeavesNothingPending) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    pair.client->SendText("");
    EXPECT_EQ(pair.client->SendMode, 0);
    EXPECT_TRUE(pair.client->SendBuffer.empty());
}

TEST(Loopback, PeerCloseRunsDoCloseAndKeepsTheHandle) {
    TLogCapture log;
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    pair.server->Record();
    pair.server->ReceiveMode = 1;
    pair.client->SendLine("QUIT");
    pair.client.reset();  // closes its end
    ASSERT_TRUE(PumpUntil([&] { return pair.server->Finished; }));
    EXPECT_EQ(pair.server->ReceiveBuffer, "QUIT\r\n");  // data before the close was offered first
    EXPECT_EQ(pair.server->Reason, 3);
    EXPECT_EQ(pair.server->Events, std::vector<std::string>{"finish:3"});
    EXPECT_NE(pair.server->Handle, plat::kInvalidSocket);
    EXPECT_TRUE(log.Contains(ThreadPrefix() + "Socket disconnected: TProbe"));
    EXPECT_TRUE(log.Contains(ThreadPrefix() +
                             "TProbe: Status: Initing socket; Reason: Network error; Host: ; "
                             "Socket error: [0]: (Unknown)"));
    EXPECT_TRUE(log.Contains(ThreadPrefix() + "TProbe Destroyed"));
}

TEST(Loopback, DisconnectClosesWithoutShutdownAndFinishes) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    pair.client->Record();
    const uint8_t state = pair.client->State;
    pair.client->Disconnect();
    EXPECT_EQ(pair.client->Handle, plat::kInvalidSocket);
    EXPECT_EQ(pair.client->State, state);  // Disconnect leaves the state
    EXPECT_EQ(pair.client->Events, std::vector<std::string>{"finish:3"});
    pair.server->Record();
    ASSERT_TRUE(PumpUntil([&] { return pair.server->Finished; }));
}

TEST(Loopback, ConnectionRefused) {
    TLogCapture log;
    uint16_t port = 0;
    {
        TZSocket probe;  // find a port nobody listens on
        probe.Listen(0);
        port = plat::LocalPort(probe.Handle);
    }
    TProbe client;
    client.Record();
    client.Host = "127.0.0.1";
    client.RemotePort = port;
    client.ConnectOnResolve = true;
    client.Start();
    ASSERT_TRUE(PumpUntil([&] { return client.Finished; }));
    EXPECT_EQ(client.Reason, 3);
    EXPECT_EQ(client.ErrorCode, plat::kErrConnRefused);
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
    EXPECT_TRUE(log.Contains(ThreadPrefix() +
                             "TProbe: Status: Connecting to host; Reason: Network error; Host: "
                             "127.0.0.1; Socket error: [10061]: Connection refused"));
    EXPECT_EQ(client.Events, (std::vector<std::string>{"finish:3", "error:10061"}));
}

TEST(Listen, PortInUseGivesTheStatusLine) {
    TLogCapture log;
    TZSocket first;
    first.Listen(0);
    ASSERT_FALSE(first.Finished);
    const uint16_t port = plat::LocalPort(first.Handle);
    TZSocket second;
    second.Name = "POP3 Server";
    second.Listen(port);
    EXPECT_TRUE(second.Finished);
    EXPECT_EQ(second.Reason, 3);
    EXPECT_EQ(second.ErrorCode, plat::kErrAddrInUse);
    EXPECT_EQ(second.Handle, plat::kInvalidSocket);
    EXPECT_EQ(second.State, kStateIniting);
    EXPECT_EQ(log.Count(ThreadPrefix() +
                        "POP3 Server: Status: Initing socket; Reason: Network error; Host: ; "
                        "Socket error: [10048]: Address already in use"),
              1u);
}

TEST(Listen, AcceptsSeveralConnections) {
    TZSocket listener;
    std::vector<std::unique_ptr<TZSocket>> accepted;
    listener.OnAccept = [&](plat::SocketHandle h) {
        auto s = std::make_unique<TZSocket>();
        s->AttachSocket(plat::AcceptSocket(h));
        accepted.push_back(std::move(s));
    };
    listener.Listen(0);
    ASSERT_FALSE(listener.Finished);
    std::vector<std::unique_ptr<TProbe>> clients;
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_unique<TProbe>();
        c->Host = "127.0.0.1";
        c->RemotePort = plat::LocalPort(listener.Handle);
        c->ConnectOnResolve = true;
        c->Start();
        clients.push_back(std::move(c));
    }
    ASSERT_TRUE(PumpUntil([&] { return accepted.size() == 3; }));
}

// --- Stream modes --------------------------------------------------------------

TEST(Streams, SendAndReceiveAStream) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    const std::string data = Payload(300000, 7);
    TStringStream source(data);
    TStringStream sink;
    pair.server->FReadStream = &sink;
    pair.server->ReceiveMode = 2;
    pair.client->FWriteStream = &source;
    pair.client->SendMode = 2;
    pair.client->DoWrite();
    ASSERT_TRUE(PumpUntil([&] { return sink.Data().size() >= data.size(); }, 30000));
    EXPECT_TRUE(sink.Data() == data);
    PumpUntil([&] { return pair.client->SendMode == 0; }, 5000);
    EXPECT_EQ(pair.client->SendMode, 0);
    EXPECT_EQ(source.Position(), data.size());
}

TEST(Streams, ReceiveWithoutStreamLogsAndReadsNothing) {
    TLogCapture log;
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    pair.server->ReceiveMode = 2;
    pair.client->SendLine("data");
    ASSERT_TRUE(PumpUntil([&] { return log.Contains("FReadStream=nil in AsyncRecvStream"); }));
    // Once a stream is there, the waiting bytes are read.
    TStringStream sink;
    pair.server->FReadStream = &sink;
    pair.server->DoRead();
    EXPECT_EQ(sink.Data(), "data\r\n");
}

// A stream that claims more than it yields.
class ShortStream : public TStringStream {
  public:
    ShortStream() : TStringStream(std::string(100, 'a')) {}
    size_t Read(void* buf, size_t count) override {
        return TStringStream::Read(buf, count < 50 ? count : 50);
    }
};

TEST(Streams, ShortStreamRaises) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    ShortStream source;
    try {
        pair.client->SendStream(&source);
        FAIL() << "no error raised";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), "Can not read stream from file to send out");
    }
    EXPECT_FALSE(pair.client->SendStream(nullptr));
    EXPECT_NE(pair.client->Handle, plat::kInvalidSocket);  // raising closes nothing
}

// --- Datagrams -------------------------------------------------------------------

TEST(Udp, ConnectBindsAndSendsToTheAddress) {
    TProbe a;
    a.Record();
    a.SocketType = TSocketType::Udp;
    a.Host = "127.0.0.1";
    a.RemotePort = 9;
    a.ConnectOnResolve = true;
    a.Start();
    EXPECT_EQ(a.State, kStateConnected);  // DoConnect runs at once for datagrams
    EXPECT_EQ(a.Events, std::vector<std::string>{"connect"});
    const uint16_t portA = plat::LocalPort(a.Handle);
    ASSERT_NE(portA, 0);
    TStringStream got;
    a.FReadStream = &got;
    a.ReceiveMode = 2;

    TProbe b;
    b.SocketType = TSocketType::Udp;
    b.Host = "127.0.0.1";
    b.RemotePort = portA;
    b.ConnectOnResolve = true;
    b.Start();
    ASSERT_EQ(b.State, kStateConnected);
    b.SendText("ping");
    EXPECT_EQ(b.SendMode, 0);
    ASSERT_TRUE(PumpUntil([&] { return got.Data() == "ping"; }));
}

// --- Threads -------------------------------------------------------------------

// Each thread owns its sockets and runs its own loop, as the workers do.
TEST(Threads, SocketsOnSeveralThreadsAtOnce) {
    TLogCapture log;
    constexpr int kThreads = 4;
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &results] {
            LoopbackPair pair;
            if (!pair.Open()) {
                results[i] = "no connection";
                return;
            }
            pair.server->ReceiveMode = 1;
            const std::string text = "LINE " + std::to_string(i) + "\r\n";
            pair.client->SendText(text);
            std::string line;
            if (!PumpUntil([&] { return pair.server->GetLine(line); })) {
                results[i] = "no line";
                return;
            }
            results[i] = line;
            pair.client->Finish(1);
            WriteLog(4, ThreadPrefix() + "thread " + std::to_string(i) + " done");
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], "LINE " + std::to_string(i) + "\r\n");
    }
    size_t done = 0;
    for (const std::string& line : log.Texts()) {
        if (line.find(" done") != std::string::npos) ++done;
    }
    EXPECT_EQ(done, static_cast<size_t>(kThreads));
}

}  // namespace
