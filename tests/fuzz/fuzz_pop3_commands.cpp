// The POP3 command reader: a session on a real loopback connection takes the
// input in pieces as the network would. Its mail side answers every hand-off
// at once (from inside the hand-off), so no command may stay waiting: once a
// piece has been taken, a complete line is left only while a reply is still
// pending, the session is closing, or it has ended. While the session holds
// its reading, no more is fed, as the system's window would stop a sender;
// the pending input stays within its bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "POP3SO/POP3SO.h"
#include "platform/platform.h"

namespace {

class TInstantMail : public TMailHandOffs {
  public:
    explicit TInstantMail(TMailCompletions& session) : Session(session) {}
    void BeginLogin(const std::string&, const std::string& password) override {
        if (password == "bad") {
            Session.LoginFailed(TLoginFailure::BadCredentials);
            return;
        }
        Maildrop drop;
        drop.AddMessage("/f/inbox/m1", 12);
        drop.AddMessage("/f/inbox/m 2", 30);
        Session.LoginSucceeded(std::move(drop));
    }
    void BeginRetrieve(const std::string&) override {
        std::string data = "Subject: x\r\n\r\n.dot\r\n";
        Session.SendMessageData(data);
        Session.FetchDone();
    }
    void BeginTop(const std::string&, int32_t) override {
        std::string data = "Subject: x\r\n\r\n";
        Session.SendMessageData(data);
        Session.FetchDone();
    }
    void CommitDeletions(Maildrop&) override { Session.CommitDone(true); }
    // Every message is handed over whole at once: nothing to read on.
    void ResumeMessageData() override {}

  private:
    TMailCompletions& Session;
};

class TFuzzSession : public TPOP3SO {
  public:
    TFuzzSession()
        : TPOP3SO([](::TMailCompletions& s) -> std::unique_ptr<TMailHandOffs> {
              return std::make_unique<TInstantMail>(s);
          }) {}
    void Feed(const std::string& piece) {
        ReceiveBuffer += piece;
        DoRead();
    }
    bool LineLeftOver() const { return HasWaitingLine(); }
    size_t Pending() const { return ReceiveBuffer.size(); }
};

plat::SocketHandle Listener() {
    static plat::SocketHandle listener = [] {
        const plat::SocketHandle s = plat::OpenTcpSocket();
        plat::BindSocket(s, plat::ParseIPv4("127.0.0.1"), 0);
        plat::ListenSocket(s, 16);
        return s;
    }();
    return listener;
}

void Drain(plat::SocketHandle s) {
    char buf[65536];
    while (plat::RecvSocket(s, buf, sizeof buf) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const plat::SocketHandle listener = Listener();
    const plat::SocketHandle client = plat::OpenTcpSocket();
    plat::ConnectSocket(client, plat::ParseIPv4("127.0.0.1"),
                        plat::HostToNet16(plat::LocalPort(listener)));
    plat::SocketHandle accepted = plat::kInvalidSocket;
    // The loopback connection is made at once; a second at most.
    for (int i = 0; i < 10000 && accepted == plat::kInvalidSocket; ++i) {
        accepted = plat::AcceptSocket(listener);
        if (accepted == plat::kInvalidSocket)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (accepted == plat::kInvalidSocket) __builtin_trap();

    const size_t step = data[0] == 0 ? size : data[0];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto* session = new TFuzzSession();
    session->StartOnSocket(accepted);
    for (size_t at = 0; at < input.size() && !session->Finished; at += step) {
        session->Feed(input.substr(at, step));
        Drain(client);
        // The writable event that the drained client brings.
        if (session->IsOutputPending() && !session->Finished) session->DoWrite();
        const bool mayHold = session->Finished || session->Handle == plat::kInvalidSocket ||
                             session->IsClosePending() || session->IsOutputPending();
        if (session->IsAwaitingMailSide()) __builtin_trap();
        if (!mayHold && session->LineLeftOver()) __builtin_trap();
        if (session->Pending() > kMaxReceiveBytes + step) __builtin_trap();
        if (session->IsReadingHeld()) break;
    }
    delete session;
    plat::CloseSocketHandle(client);
    return 0;
}
