// What the main window asks of the POP3 service, behind an interface so that
// the window's logic can be tested without a listening service.
#pragma once

#include <cstdint>
#include <string>

class TServiceControl {
  public:
    virtual ~TServiceControl() = default;
    // StartServiceThread / StopServiceThread; Start answers false when the
    // system refuses the service thread, Stop always true.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // Live connections (may be read at any time, without a lock).
    virtual int32_t ConnectionCount() = 0;
    // Waits for the listener to be up; true when it is within the time.
    virtual bool WaitReady(uint32_t timeoutMs) = 0;
    // The user name of a live session (read while the session waits in its
    // synchronous message to the main window).
    virtual std::string SessionUserName(const void* session) = 0;
    // The value that the listen-failure message names.
    virtual int32_t ConfiguredPort() = 0;
    // The WinSock error of the last failed listen (10048, 10013, ...).
    virtual int32_t ListenError() = 0;
    // The port the service listens on while it is up; 0 otherwise.
    virtual uint16_t ListeningPort() = 0;
    // The SMTP port the service listens on while it is up; 0 otherwise (SMTP
    // off, or its listen failed).
    virtual uint16_t SmtpListeningPort() = 0;
    // The WinSock error of the SMTP port's failed listen; 0 when it listens
    // or SMTP is off.
    virtual int32_t SmtpListenError() = 0;
    // `port` when nothing listens on it now, else the next such port above.
    virtual int32_t FreePortFrom(int32_t port) = 0;
    // Waits, still handling the messages that workers send to this thread,
    // until every worker has released its session; false when some are left
    // after the time.
    virtual bool WaitWorkersReleased(uint32_t timeoutMs) = 0;
};

// The real service of SvcMan2.
class TPOP3Service : public TServiceControl {
  public:
    bool Start() override;
    bool Stop() override;
    int32_t ConnectionCount() override;
    bool WaitReady(uint32_t timeoutMs) override;
    std::string SessionUserName(const void* session) override;
    int32_t ConfiguredPort() override;
    int32_t ListenError() override;
    uint16_t ListeningPort() override;
    uint16_t SmtpListeningPort() override;
    int32_t SmtpListenError() override;
    int32_t FreePortFrom(int32_t port) override;
    bool WaitWorkersReleased(uint32_t timeoutMs) override;
};
