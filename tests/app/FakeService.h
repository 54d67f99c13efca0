// A stand-in for the POP3 service, so that the main window's logic runs
// without a listening service. No toolkit: the logic's own tests use it too.
#pragma once

#include <map>
#include <set>
#include <string>

#include "app/ServiceControl.h"

class TFakeService : public TServiceControl {
  public:
    bool Start() override {
        ++Starts;
        return true;
    }
    bool Stop() override {
        ++Stops;
        return true;
    }
    int32_t ConnectionCount() override { return Count; }
    bool WaitReady(uint32_t) override { return Ready; }
    std::string SessionUserName(const void* session) override {
        auto it = UserNames.find(session);
        return it == UserNames.end() ? std::string() : it->second;
    }
    int32_t ConfiguredPort() override { return Port; }
    int32_t ListenError() override { return Error; }
    uint16_t ListeningPort() override { return Listening; }
    uint16_t SmtpListeningPort() override { return SmtpListening; }
    int32_t SmtpListenError() override { return SmtpError; }
    int32_t FreePortFrom(int32_t port) override {
        while (TakenPorts.count(port) != 0) ++port;
        return port;
    }
    bool WaitWorkersReleased(uint32_t) override {
        ++WorkerWaits;
        return true;
    }

    int Starts = 0;
    int Stops = 0;
    int WorkerWaits = 0;
    int32_t Count = 0;
    bool Ready = true;
    int32_t Port = 110;
    int32_t Error = 10048;
    uint16_t Listening = 0;
    uint16_t SmtpListening = 0;
    int32_t SmtpError = 0;
    std::set<int32_t> TakenPorts;  // what FreePortFrom passes over
    std::map<const void*, std::string> UserNames;
};
