// The POP3 listening service: one service thread owns the listening socket,
// accepts each connection and gives it a worker thread of its own. The user
// interface (or the headless program) starts and stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "SvcMan2/SocketThread.h"
#include "SvcMan2/WinThread.h"
#include "ZSocket/ZSocket.h"
#include "platform/platform.h"

// Posted to the main window when listening failed; both parameters 0.
constexpr uint32_t kMsgListenFailed = 1227;

// The one line a client gets when its connection is accepted but cannot be
// served (no descriptors or no thread for another session), before it is
// closed.
inline constexpr char kBusyReply[] = "-ERR Server busy, try again later\r\n";

// Refuses an accepted connection that cannot be served: kBusyReply, then
// the close. It needs no descriptor besides the connection's own, so it works
// when the process has run out of them.
void RefuseConnection(plat::SocketHandle handle, std::string_view reply = kBusyReply);
// The same line for an SMTP client (RFC 5321's "service not available").
inline constexpr char kSmtpBusyReply[] = "421 Server busy, try again later\r\n";

// The port used when the configured one has no usable low 16 bits.
constexpr uint16_t kDefaultPOP3Port = 110;

// The service thread: starts the service before its loop and stops it after.
class TMainThread : public TWinThread {
  public:
    const char* ClassName() const override { return "TMainThread"; }
    bool BeforeRun() override;
    void AfterRun() override;
    // Ticks of the timer that resumes accepting after the process ran out of
    // descriptors.
    void DoTimer() override;
};

// Process-wide state of the service.
// Live connections: raised for each accepted connection that got a worker,
// lowered once by that worker when it ends. Read without a lock.
extern std::atomic<int32_t> ConnectionCount;
// Signalled while the listener is up.
extern plat::ManualResetEvent ServiceReadyEvent;
// The service thread of the current run; user-interface thread only.
extern TMainThread* ServiceThread;
// The listeners (IPv4, and IPv6 on the same port unless the machine has no
// IPv6) and the pool of the current run; service thread only.
extern TZSocket* ServiceListener;
extern TZSocket* ServiceListener6;
extern TThreadPool* ServicePool;
// The SMTP submission listeners of the current run (none while SMTP is off
// or could not listen); service thread only.
extern TZSocket* SmtpListener;
extern TZSocket* SmtpListener6;

// Logs the open-file limits the process start found and left (the soft one
// is raised to the hard one), once the log is set up.
void LogOpenFileLimits();
// Descriptors one session holds at most: its connection, its worker's wait
// and wake-up, its connection to the web-mail service.
constexpr int32_t kDescriptorsPerSession = 4;

// On the user-interface thread. False (and logged) when the system refuses
// the service thread; true otherwise, also when one runs already. It does not
// wait for the listener.
bool StartServiceThread();
// Stops the service thread and waits for it while still handling the
// messages that workers send to this thread's windows; logs the stop.
bool StopServiceThread();

// On the service thread.
void StartService();
void StopService();
void AcceptConnection(plat::SocketHandle listener);

void AcceptSmtpConnection(plat::SocketHandle listener);

// On a worker thread: the factories handed to each worker.
TZSocket* CreatePOP3Session(plat::SocketHandle handle);
TZSocket* CreateSMTPSession(plat::SocketHandle handle);

// The SMTP port of the SMTPPort setting; a non-root user on Linux may not
// listen on it, and gets the second one at once.
constexpr uint16_t kDefaultSMTPPort = 25;
constexpr uint16_t kUnprivilegedSMTPPort = 1025;
// Overrides SMTPPort without touching the settings: 1 to 65535 is used as
// it is (25 without the fall-back to 1025), 0 means no SMTP service, as 0
// in SMTPPort does; -1 goes back to SMTPPort. Read at each start.
void SetSmtpPortOverride(int32_t port);
// The SMTP listener's port while it is up; 0 otherwise.
uint16_t SmtpListeningPort();
// The WinSock error of the last start whose SMTP listener failed; 0 when it
// listened or was off.
int32_t SmtpListenError();

// The port to listen on for a POP3Port value: its low 16 bits, or 110 when
// those are 0 (0 would ask the system for any free port).
uint16_t ListenPortFor(int32_t pop3Port);

// Overrides the configured port without touching the settings: a value from 0
// to 65535 is used as it is (0 = any free port, for tests and scripts); -1
// goes back to POP3Port. Read at each start.
void SetListenPortOverride(int32_t port);
// The port the listener is bound to while it is up; 0 otherwise.
uint16_t ListeningPort();
// The value the listen-failure message names: the override, or POP3Port.
int32_t ConfiguredPortValue();
// The WinSock error of the last start whose listener failed (10048 when the
// port is taken, 10013 when it needs privilege); 0 after a start that
// listened.
int32_t LastListenError();
