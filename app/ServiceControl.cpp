/*
 * Forwards the main window's requests to the service's free functions and globals, keeping no
 * state of its own, so any instance sees the same service.
 */
#include "app/ServiceControl.h"

#include "POP3SO/POP3SO.h"
#include "SMTP/SMTPSO.h"
#include "SvcMan2/SvcMan2.h"
#include "app/ListenFailure.h"

bool TPOP3Service::Start() {
    return StartServiceThread();
}

bool TPOP3Service::Stop() {
    return StopServiceThread();
}

int32_t TPOP3Service::ConnectionCount() {
    // Without the leading :: the name would mean this method, not the global counter; in
    // ListeningPort and its like the method would call itself without end.
    return ::ConnectionCount.load();
}

bool TPOP3Service::WaitReady(uint32_t timeoutMs) {
    return ServiceReadyEvent.Wait(timeoutMs);
}

std::string TPOP3Service::SessionUserName(const void* session) {
    // The sessions that send the row messages are POP3 and SMTP sessions,
    // each passed as itself (its socket part first).
    const auto* socket = static_cast<const TZSocket*>(session);
    // A void pointer cannot start a dynamic_cast, hence the TZSocket step first. A null session
    // fails both casts and yields an empty name.
    if (const auto* pop3 = dynamic_cast<const TPOP3SO*>(socket)) return pop3->UserName;
    if (const auto* smtp = dynamic_cast<const TSMTPSO*>(socket)) return smtp->UserName;
    return std::string();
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

uint16_t TPOP3Service::SmtpListeningPort() {
    return ::SmtpListeningPort();
}

int32_t TPOP3Service::SmtpListenError() {
    return ::SmtpListenError();
}

int32_t TPOP3Service::FreePortFrom(int32_t port) {
    return FirstFreePort(port);
}

bool TPOP3Service::WaitWorkersReleased(uint32_t timeoutMs) {
    return WaitForWorkers(timeoutMs);
}
