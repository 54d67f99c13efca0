#include "tests/zsocket/test_util.h"

#include "tests/common/Wait.h"

namespace zstest {

void TProbe::DoResolved() {
    ++Resolved;
    TZSocket::DoResolved();
    if (ConnectOnResolve) {
        Connect();
    }
}

void TProbe::Record() {
    OnFinish = [this](TZSocket*, uint8_t reason) {
        Events.push_back("finish:" + std::to_string(reason));
    };
    OnError = [this](TZSocket*, int32_t code) {
        Events.push_back("error:" + std::to_string(code));
    };
    OnConnect = [this](TZSocket*) { Events.push_back("connect"); };
}

bool LoopbackPair::Open() {
    listener = std::make_unique<TZSocket>();
    listener->OnAccept = [this](plat::SocketHandle h) {
        plat::SocketHandle accepted = plat::AcceptSocket(h);
        if (accepted == plat::kInvalidSocket) return;
        server = std::make_unique<TProbe>();
        server->AttachSocket(accepted);
    };
    listener->Listen(0);
    if (listener->Finished) return false;
    port = plat::LocalPort(listener->Handle);
    client = std::make_unique<TProbe>();
    client->Host = "127.0.0.1";
    client->RemotePort = port;
    client->ConnectOnResolve = true;
    client->Start();
    return testutil::PumpUntil([this] { return server && client->State == kStateConnected; });
}

std::string Payload(size_t size, uint32_t salt) {
    std::string data(size, '\0');
    uint32_t x = salt * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

}  // namespace zstest
