#include "app/ServiceControl.h"

#include "POP3SO/POP3SO.h"
#include "SvcMan2/SvcMan2.h"

bool TPOP3Service::Start() {
    return StartServiceThread();
}

bool TPOP3Service::Stop() {
    return StopServiceThread();
}

int32_t TPOP3Service::ConnectionCount() {
    return ::ConnectionCount.load();
}

bool TPOP3Service::WaitReady(uint32_t timeoutMs) {
    return ServiceReadyEvent.Wait(timeoutMs);
}

std::string TPOP3Service::SessionUserName(const void* session) {
    // The sessions that send the row messages are TPOP3SO objects.
    return session ? static_cast<const TPOP3SO*>(session)->UserName : std::string();
}

int32_t TPOP3Service::ConfiguredPort() {
    return ConfiguredPortValue();
}

int32_t TPOP3Service::ListenError() {
    return LastListenError();
}

uint16_t TPOP3Service::ListeningPort() {
    return ::ListeningPort();
}

bool TPOP3Service::WaitWorkersReleased(uint32_t timeoutMs) {
    return WaitForWorkers(timeoutMs);
}
