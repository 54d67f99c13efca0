// TZSocket: the asynchronous socket object on which the POP3 session, the
// HTTP client and the listener are built. Every network event and host-lookup
// answer arrives as a message at the object's hidden window on the thread
// that created it, and becomes a call of one of its virtual operations.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/socket_writer.h"

// The error raised for unsupported cases and impossible states; its message
// is one of the system's fixed English texts.
class EZError : public std::runtime_error {
  public:
    explicit EZError(const std::string& message) : std::runtime_error(message) {}
};

// A byte stream for the stream send and receive modes.
class TStream {
  public:
    virtual ~TStream() = default;
    virtual size_t Read(void* buf, size_t count) = 0;
    virtual size_t Write(const void* buf, size_t count) = 0;
    virtual uint64_t Position() const = 0;
    virtual void SetPosition(uint64_t pos) = 0;
    virtual uint64_t Size() const = 0;
};

// A stream over an in-memory text.
class TStringStream : public TStream {
  public:
    TStringStream() = default;
    explicit TStringStream(std::string data) : data_(std::move(data)) {}
    size_t Read(void* buf, size_t count) override;
    size_t Write(const void* buf, size_t count) override;
    uint64_t Position() const override { return pos_; }
    void SetPosition(uint64_t pos) override { pos_ = pos; }
    uint64_t Size() const override { return data_.size(); }
    const std::string& Data() const { return data_; }

  private:
    std::string data_;
    uint64_t pos_ = 0;
};

enum class TSocketType : uint8_t { Tcp = 0, Udp = 1 };

// What carries the bytes of a connected socket when something stands between
// the socket and its user (TLS, ZSocket/ZTls.h). Installed on a TZSocket, it
// takes every send and receive of the text and stream modes; it belongs to
// the connection and goes when the handle is closed. Send and Recv answer
// like the plain calls: bytes moved (> 0); for Recv 0 at the peer's orderly
// close; or -1 with the error code in `error` (kErrWouldBlock: nothing could
// move now, the next socket event tries again).
class TSocketTransport {
  public:
    virtual ~TSocketTransport() = default;
    virtual int Send(const void* data, size_t len, int32_t& error) = 0;
    virtual int Recv(void* buf, size_t size, int32_t& error) = 0;
    // Received bytes are held inside the transport, where no socket event
    // will announce them.
    virtual bool HasBuffered() const = 0;
    // The transport must write before it can go on (a receive that had to
    // send first): the socket asks for writable events meanwhile.
    virtual bool WantsWrite() const = 0;
    // The peer has ended its side in the transport's own words (TLS's
    // close_notify), which the socket may never follow with its close.
    virtual bool PeerClosed() const { return false; }
    // Why the last call failed, in words (empty for a plain socket error).
    virtual std::string FailureText() const = 0;
    // The connection is about to close: a last orderly word to the peer,
    // without waiting.
    virtual void Shutdown() {}
};

// Window messages of the notification window.
constexpr uint32_t kMsgCheckTimeout = 1031;
constexpr uint32_t kMsgRelease = 1032;
constexpr uint32_t kMsgIdle = 1033;
constexpr uint32_t kMsgLookup = 1034;
constexpr uint32_t kMsgSocket = 1035;
// An event a transport announces itself (bytes it holds, the peer's close
// inside it): wParam the transport's number, lParam the event. Announcements
// of a transport that has gone since are ignored.
constexpr uint32_t kMsgTransport = 1036;
// The background sender has sent a text whole, or stopped on an error:
// wParam the sender's number. Reports of a sender that has gone since are
// ignored.
constexpr uint32_t kMsgSentInBackground = 1037;

// Finish reasons.
constexpr uint8_t kReasonNone = 0;
constexpr uint8_t kReasonCompleted = 1;
constexpr uint8_t kReasonCancel = 2;
constexpr uint8_t kReasonNetworkError = 3;
constexpr uint8_t kReasonTimeout = 4;
constexpr uint8_t kReasonException = 5;

// Connection states.
constexpr uint8_t kStateIniting = 0;
constexpr uint8_t kStateMxLookup = 1;
constexpr uint8_t kStateResolving = 2;
constexpr uint8_t kStateConnecting = 3;
constexpr uint8_t kStateConnected = 4;
constexpr uint8_t kStateClosed = 5;

class TZSocket;
using TNotifyEvent = std::function<void(TZSocket* sender)>;
using TStatusEvent = std::function<void(TZSocket* sender, int32_t status)>;
using TInfoEvent = std::function<void(TZSocket* sender, const std::string& text)>;
using TErrorEvent = std::function<void(TZSocket* sender, int32_t code)>;
using TFinishEvent = std::function<void(TZSocket* sender, uint8_t reason)>;
using TAcceptProc = std::function<void(plat::SocketHandle listener)>;

class TZSocket {
  public:
    TZSocket();
    virtual ~TZSocket();
    TZSocket(const TZSocket&) = delete;
    TZSocket& operator=(const TZSocket&) = delete;

    // The class name used in log lines ("TZSocket", "TPOP3SO", ...).
    virtual const char* ClassName() const { return "TZSocket"; }

    // Virtual operations: the network events (Do...) and the steps of a
    // connection's life, which subclasses take over.
    virtual void Idle() {}
    virtual void CheckTimeout();
    virtual void DoTimeout();
    virtual bool CheckError();
    virtual void DoResolved();
    virtual void DoRead();
    virtual void DoWrite();
    virtual void DoConnect();
    virtual void DoClose();
    virtual void DoAccept();
    virtual void Finish(uint8_t reason);
    virtual void Abort();
    virtual void Start();
    virtual void Connect();
    virtual void CloseSocket();
    // Listens on ListenAddress (any local address by default).
    virtual void Listen(uint16_t port);
    virtual void AttachSocket(plat::SocketHandle handle);
    virtual void Reset();

    // Non-virtual operations.
    void SendText(const std::string& text);
    // The same; a text handed over whole is taken without a copy.
    void SendText(std::string&& text);
    void SendLine(const std::string& text);
    // A large text (a piece of a long relay) that a thread of its own sends
    // while this one goes on; what follows it, by any of the sends, goes out
    // after it. DoWrite runs when a piece has left whole, as after a
    // writable event. With a transport, or below kBackgroundFromBytes while
    // nothing is sent in the background, it is SendText.
    void SendInBackground(std::string&& text);
    static constexpr size_t kBackgroundFromBytes = 64 * 1024;
    void StartReceive();
    bool GetLine(std::string& line);
    int SendBuf(const void* data, size_t len);
    int RecvBuf(void* buf, size_t size);
    // The one pair of calls through which every byte of a stream socket
    // goes to and comes from the network: SendBuf, RecvBuf and SendStream
    // use them, nothing else touches Handle's data. Results as
    // plat::SendSocket and plat::RecvSocket give them (-1 with the error for
    // plat::LastSocketError).
    int RawSend(const void* data, size_t len);
    int RawReceive(void* buf, size_t size);
    bool SendStream(TStream* stream);
    void Disconnect();
    void Release();
    std::string GetPeerAddress() const;
    std::string GetName() const;
    void SetTimeout(int32_t seconds) { Timeout = seconds; }
    std::string GetStatusText(uint8_t reason) const;
    void SetError(int32_t code);
    void HandleError(int32_t code);
    void Touch();
    // Bytes of text still waiting to be sent, here and in the background.
    size_t PendingSendBytes() const { return PendingHereBytes() + PendingInBackgroundBytes(); }
    // True while text or a stream is still waiting to go out.
    bool IsOutputPending() const { return PendingSendBytes() > 0 || SendMode == 2; }
    // Puts a transport between the socket and its user, for the open
    // connection (see TSocketTransport); closing the handle removes it.
    void SetTransport(std::unique_ptr<TSocketTransport> transport);
    TSocketTransport* GetTransport() const { return Transport_.get(); }

    // Runs one message of the notification window; true when it was taken.
    bool HandleMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam);

    // Fields.
    std::string Name;
    TSocketType SocketType = TSocketType::Tcp;
    // The local address Listen binds to (and with it the family of the
    // listening socket); IPv4's any-address by default.
    plat::IpAddress ListenAddress = plat::AnyAddress(plat::AddressFamily::IPv4);
    std::string Host;
    int32_t Timeout = 120;
    uint16_t Port = 0;
    TStatusEvent OnStatus;
    TInfoEvent OnInfo;
    TNotifyEvent OnProgress;
    TErrorEvent OnError;
    TFinishEvent OnFinish;
    int32_t ErrorCode = 0;
    uint32_t LastActivity = 0;
    TAcceptProc OnAccept;
    TErrorEvent OnRead;
    TNotifyEvent OnResolved;
    TNotifyEvent OnConnect;
    plat::Window Window = 0;
    plat::SocketHandle Handle = plat::kInvalidSocket;
    std::string ReceiveBuffer;
    // Pending text is SendBuffer from SendOffset on; the front is dropped in
    // large steps, so a long relay stays linear. Both are cleared as soon as
    // everything is sent, so an empty SendBuffer means nothing is pending.
    std::string SendBuffer;
    size_t SendOffset = 0;
    // Texts handed over whole while earlier text was pending wait here, in
    // order, uncopied, and go out after SendBuffer, each in turn becoming it.
    std::deque<std::string> SendQueue;
    size_t SendQueueBytes = 0;
    TStream* FReadStream = nullptr;
    TStream* FWriteStream = nullptr;
    uint8_t ReceiveMode = 0;  // 0 none, 1 line, 2 stream
    // Line mode's reading: 0 reads at most 1023 bytes per readable event;
    // otherwise pieces of this size go straight into ReceiveBuffer, one more
    // while the last came full, at most ReceivePiecesPerEvent of them.
    size_t ReceivePieceBytes = 0;
    uint32_t ReceivePiecesPerEvent = 1;
    // The kernel's receive buffer for the connections this socket opens; 0
    // leaves the kernel's own, growing one.
    size_t ReceiveBufferBytes = 0;
    uint8_t SendMode = 0;  // 0 none, 1 text, 2 stream
    // The address being connected to when it is an IPv4 one, in network
    // byte order; kNoAddress while the host is looked up and for an IPv6 one.
    uint32_t Address = 0;
    std::string AddressText;  // the address being connected to, as text
    // The host's addresses in the order they are tried: each in turn until
    // one connects; AddressIndex is the one being tried.
    std::vector<plat::IpAddress> Addresses;
    size_t AddressIndex = 0;
    uint16_t RemotePort = 0;
    std::string Service;
    uint8_t ProgressStatus = 0;
    uint32_t ByteCount = 0;
    uint8_t State = kStateIniting;
    uint32_t LookupHandle = 0;
    uint8_t Reason = kReasonNone;
    bool Finished = false;

  protected:
    // Set by a subclass before the peer's close finishes the socket: the
    // close is the peer's normal way to end, and Finish logs no network error.
    bool ClosedNormally = false;

    void AsyncRecvLine();
    void AsyncSendText();
    void AsyncRecvStream();
    bool AsyncSendStream();
    void ResolvePort();
    void OpenSocket();
    void ResolveHost();
    // Takes Addresses[index] as the address to connect to.
    void UseAddress(size_t index);
    // After a failed connection attempt with `error`: true when another of
    // the host's addresses is being tried instead.
    bool TryNextAddress(int32_t error);
    // Closes Handle (without a word) and opens a socket of the family in its
    // place; a failure runs the error chain and gives false.
    bool ReopenFor(plat::AddressFamily family);
    // The family of the socket Handle was opened for.
    plat::AddressFamily HandleFamily_ = plat::AddressFamily::IPv4;
    // Events a client socket asks for: readable, connect, close, and writable
    // while text is pending.
    uint32_t ClientEvents() const;
    // Asks for the event set on Handle at Window; a failure runs the error chain.
    bool SelectEvents(uint32_t events);
    // After a send step: keeps writable events requested while output is
    // pending and drops them once all is sent.
    void UpdateWriteEvents();

    // The events that Connect (read, connect, close) or AttachSocket (those
    // and write) asked for; 0 for a listening socket or without a handle.
    // SelectedEvents is the set now in force.
    uint32_t BaseEvents = 0;
    uint32_t SelectedEvents = 0;

  private:
    size_t PendingHereBytes() const { return SendBuffer.size() - SendOffset + SendQueueBytes; }
    size_t PendingInBackgroundBytes() const;
    // The background sender while it has text; the closing of the handle
    // stops it first.
    std::unique_ptr<plat::SocketWriter> Writer_;
    uint32_t WriterNumber_ = 0;  // raised whenever a sender comes
    void StopWriter();
    void TakeBackgroundReport(plat::WParam number);
    // The transport of the open connection, if any; the closing of the handle
    // (CloseSocket, Disconnect) ends it first.
    std::unique_ptr<TSocketTransport> Transport_;
    void EndTransport();
    bool TransportWantsWrite() const { return Transport_ && Transport_->WantsWrite(); }
    // Bytes the transport holds are announced as a readable event of our
    // own, and the peer's end inside the transport as a close event, once.
    void AnnounceBuffered();
    bool CloseAnnounced_ = false;
    uint32_t TransportNumber_ = 0;  // raised whenever a transport comes or goes
    // SendBuf, RecvBuf and the line receive through the transport
    // (ZTransport.cpp); a receive takes up to 64 KB at once.
    int TransportSend(const void* data, size_t len);
    int TransportRecv(void* buf, size_t size);
    void AsyncRecvLarge();
    // Runs an announcement of message kMsgTransport.
    void TakeTransportEvent(plat::WParam number, plat::LParam event);

    struct Binding;
    // Shared with the window procedure, which finds the object through it; the
    // destructor clears it, so late messages reach no object.
    std::shared_ptr<Binding> Binding_;
    // The most derived class name, noted whenever the object is driven: the
    // destructor's " Destroyed" line needs it, and a base destructor can no
    // longer ask the derived class.
    const char* KnownClassName_ = "TZSocket";
    void NoteClassName() { KnownClassName_ = ClassName(); }
};

// Process-wide operations.
void WinSockStartup();
void WinSockCleanup();
// Whether WinSockStartup has run (and WinSockCleanup not since).
bool WinSockStarted();
// "[%d]: %s" with the error's text, or "(Unknown)".
std::string WinSockErrorText(int32_t code);
// "Thread %X: " with the calling thread's id.
std::string ThreadPrefix();
const char* StateText(uint8_t state);
const char* ReasonText(uint8_t reason);

// The log sink. Levels: 3 failures, 4 information. Writes nothing until a
// destination is chosen at start-up.
void WriteLog(int level, const std::string& text);
void CloseLog();
// Log destinations: standard error, or a file appended to (made with mode
// 0600). With a cap, a line that would take the file past `maxBytes` first
// renames it to "<path>.1" (replacing the older one) and starts a new file.
// An empty path turns the log off again.
void SetLogToStderr();
bool SetLogFile(const std::string& path, uint64_t maxBytes = 0);
// The log file in use; empty when the log goes elsewhere or nowhere.
std::string LogFilePath();
// The tray program's log: the file named by VAZIVOD_OVIDA_LOG when that is
// set, else DefaultLogFilePath(); capped at kLogFileCapBytes. Returns true
// when a log file was opened.
constexpr const char* kLogFileVariable = "VAZIVOD_OVIDA_LOG";
constexpr uint64_t kLogFileCapBytes = 1024 * 1024;
bool SetLogFromEnvironment();
bool SetTrayProgramLog();
// $XDG_STATE_HOME/Larkpen/vazivod-ovida.log (~/.local/state without it).
std::string DefaultLogFilePath();
// Tests capture the log lines (without timestamps); an empty function stops.
void SetLogCapture(std::function<void(int level, const std::string& text)> capture);
