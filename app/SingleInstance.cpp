/*
 * Decides at start whether this copy is the only one, and lets the one that runs answer the
 * others. ClaimSingleInstance either gets a listening socket or questions the copy holding it; the
 * listener then goes to a TInstanceServer, which owns it from there. The server works from Qt's
 * event loop: Accept makes a client, Read cuts its bytes into lines, Answer replies, and Drop is
 * the one place where a client is freed.
 */
#include "app/SingleInstance.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "ZSocket/ZSocket.h"
#include "platform/local_socket.h"

namespace {

// A request line is short; a peer that sends more, or takes long, is dropped.
constexpr size_t kMaxLineBytes = 64;
constexpr int kClientIdleMs = 5000;
constexpr size_t kMaxClients = 8;

// Writes from where the last write stopped: if 3 bytes of "1125\n" go out, the next call offers
// the remaining 2. The time limit applies to each wait for room, not to the whole text.
bool SendAll(plat::SocketHandle s, const std::string& text, uint32_t timeoutMs) {
    size_t done = 0;
    while (done < text.size()) {
        const int n = plat::WriteLocalSocket(s, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == -2) {
            if (!plat::WaitLocalSocket(s, true, timeoutMs)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads one byte at a time so that nothing after the newline is taken from the socket. Unlike in
// SendAll, the time limit covers the whole line.
bool ReceiveLine(plat::SocketHandle s, std::string& line, uint32_t timeoutMs) {
    line.clear();
    const uint32_t start = plat::TickCount();
    for (;;) {
        char c;
        const int n = plat::ReadLocalSocket(s, &c, 1);
        if (n == 1) {
            if (c == '\n') return true;
            if (line.size() >= kMaxLineBytes) return false;
            line.push_back(c);
            continue;
        }
        if (n != -2) return false;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms. Testing spent first keeps timeoutMs - spent from wrapping.
        const uint32_t spent = plat::TickCount() - start;
        if (spent >= timeoutMs || !plat::WaitLocalSocket(s, false, timeoutMs - spent)) {
            return false;
        }
    }
}

}  // namespace

// True means that a connection was made; startAnswer stays 1 unless a reply line to the first
// request arrives.
bool AskRunningCopy(const std::string& path, uint32_t timeoutMs, int& startAnswer) {
    startAnswer = 1;
    const plat::SocketHandle s = plat::ConnectLocalSocket(path);
    if (s == plat::kInvalidSocket) return false;
    std::string line;
    if (SendAll(s, "1125\n", timeoutMs) && ReceiveLine(s, line, timeoutMs)) {
        startAnswer = line == "-1" ? -1 : 0;
        if (SendAll(s, "SHOW\n", timeoutMs)) ReceiveLine(s, line, timeoutMs);
    }
    plat::CloseLocalSocket(s);
    return true;
}

TInstanceClaim ClaimSingleInstance(const std::string& path, uint32_t timeoutMs) {
    TInstanceClaim claim;
    if (path.empty()) return claim;
    // Twice: a copy that ends between our bind and our question leaves the
    // place free for us.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Only InUse with a failed connection leads to a second attempt; after two of those the
        // claim keeps its initial NoSocket.
        switch (plat::ListenLocalSocket(path, claim.Listener)) {
            case plat::LocalListenResult::Listening:
                claim.Result = TInstanceCheck::Alone;
                return claim;
            case plat::LocalListenResult::Failed:
                return claim;
            case plat::LocalListenResult::InUse:
                if (AskRunningCopy(path, timeoutMs, claim.StartAnswer)) {
                    claim.Result = TInstanceCheck::Answered;
                    return claim;
                }
                break;
        }
    }
    return claim;
}

TInstanceServer::TInstanceServer(plat::SocketHandle listener, std::string path,
                                 StartHandler onStart, ShowHandler onShow, QObject* parent)
    : QObject(parent),
      listener_(listener),
      path_(std::move(path)),
      onStart_(std::move(onStart)),
      onShow_(std::move(onShow)) {
    // Without a listener the object stays idle: no notifier, and nothing to close or remove at the
    // end.
    if (listener_ == plat::kInvalidSocket) return;
    notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TInstanceServer::Accept);
}

TInstanceServer::~TInstanceServer() {
    while (!clients_.empty()) Drop(clients_.back());
    if (listener_ != plat::kInvalidSocket) {
        // The notifier goes before the descriptor it watches is closed.
        delete notifier_;
        plat::CloseLocalSocket(listener_);
        plat::RemoveLocalSocket(path_);
    }
}

void TInstanceServer::Accept() {
    // One activation may stand for several waiting connections, so accept until none is left.
    for (;;) {
        bool refused = false;
        const plat::SocketHandle s = plat::AcceptLocalSocket(listener_, refused);
        if (refused) {
            ++refused_;
            WriteLog(3, "Single instance: refused a connection of another user");
            continue;
        }
        if (s == plat::kInvalidSocket) return;
        if (clients_.size() >= kMaxClients) {
            plat::CloseLocalSocket(s);
            continue;
        }
        auto* client = new Client{
            s, new QSocketNotifier(s, QSocketNotifier::Read, this), new QTimer(this), {}};
        clients_.push_back(client);
        connect(client->Notifier, &QSocketNotifier::activated, this,
                [this, client] { Read(client); });
        client->Timer->setSingleShot(true);
        connect(client->Timer, &QTimer::timeout, this, [this, client] { Drop(client); });
        // Read does not restart this timer, so the 5000 ms limit the whole connection, even while
        // lines keep arriving.
        client->Timer->start(kClientIdleMs);
    }
}

// Reads until the socket has nothing more for now (-2). End of stream or an error drops the
// client, which frees it, so each Drop here is followed by a return.
void TInstanceServer::Read(Client* client) {
    char buf[64];
    for (;;) {
        const int n = plat::ReadLocalSocket(client->Handle, buf, sizeof buf);
        if (n == -2) return;
        if (n <= 0) {
            Drop(client);
            return;
        }
        client->Buffer.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = client->Buffer.find('\n')) != std::string::npos) {
            const std::string line = client->Buffer.substr(0, eol);
            client->Buffer.erase(0, eol + 1);
            Answer(client, line);
        }
        // Complete lines are already gone from the buffer, so the limit concerns only an
        // unfinished one: 64 bytes may wait for their newline, 65 may not.
        if (client->Buffer.size() > kMaxLineBytes) {
            Drop(client);
            return;
        }
    }
}

// An unknown line gets no reply and leaves the connection open. Without a start handler the answer
// is "0\n".
void TInstanceServer::Answer(Client* client, const std::string& line) {
    if (line == "1125") {
        const plat::LResult answer = onStart_ ? onStart_() : 0;
        SendAll(client->Handle, answer == -1 ? "-1\n" : "0\n", 100);
    } else if (line == "SHOW") {
        if (onShow_) onShow_();
        SendAll(client->Handle, "OK\n", 100);
    }
}

void TInstanceServer::Drop(Client* client) {
    auto it = std::find(clients_.begin(), clients_.end(), client);
    // The pointer is only compared, not followed, so a client already dropped is left alone.
    if (it == clients_.end()) return;
    clients_.erase(it);
    client->Notifier->setEnabled(false);
    // Drop can run inside a signal of this very notifier or timer, so both are deleted later from
    // the event loop; they are silenced now, before the socket closes.
    client->Notifier->deleteLater();
    client->Timer->stop();
    client->Timer->deleteLater();
    plat::CloseLocalSocket(client->Handle);
    delete client;
}
