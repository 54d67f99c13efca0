// A stand-in for the POP3 service, so that the main window's logic runs
// without a listening service. No toolkit: the logic's own tests use it too.
#pragma once

#include <map>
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
    std::map<const void*, std::string> UserNames;
};
