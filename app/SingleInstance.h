// One copy per user: the running copy listens on a local socket of its own,
// private to the user and named after the main window's class. A second copy
// finds it there, asks it to start its service (the 1125 request) and to show
// its window, and ends.
//
// The dialogue, one line each way:
//   "1125\n" -> "-1\n" (the service listens) or "0\n" (it did not within 1 s)
//   "SHOW\n" -> "OK\n"
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

class QSocketNotifier;
class QTimer;

inline constexpr const char* kWindowClassName = "VazivodOvida";

enum class TInstanceCheck {
    Alone,     // this copy listens now
    Answered,  // a running copy was asked; this copy ends
    NoSocket,  // no private place for the socket, or it could not be made
};

struct TInstanceClaim {
    TInstanceCheck Result = TInstanceCheck::NoSocket;
    plat::SocketHandle Listener = plat::kInvalidSocket;
    // The running copy's answer to 1125 (-1 or 0), or 1 when none came.
    int StartAnswer = 1;
};

// The second copy's side: asks the copy on `path`. False when nobody
// answered at all.
bool AskRunningCopy(const std::string& path, uint32_t timeoutMs, int& startAnswer);

// Listens on `path`, or asks the copy that already listens there.
TInstanceClaim ClaimSingleInstance(const std::string& path, uint32_t timeoutMs);

// The running copy's side: answers the requests that arrive on the listener.
class TInstanceServer : public QObject {
    Q_OBJECT
  public:
    using StartHandler = std::function<plat::LResult()>;
    using ShowHandler = std::function<void()>;

    TInstanceServer(plat::SocketHandle listener, std::string path, StartHandler onStart,
                    ShowHandler onShow, QObject* parent = nullptr);
    // Stops listening and removes the socket file.
    ~TInstanceServer() override;

    // Connections refused because their peer is another user.
    int RefusedCount() const { return refused_; }

  private:
    struct Client {
        plat::SocketHandle Handle;
        QSocketNotifier* Notifier;
        QTimer* Timer;
        std::string Buffer;
    };

    void Accept();
    void Read(Client* client);
    void Answer(Client* client, const std::string& line);
    void Drop(Client* client);

    plat::SocketHandle listener_;
    std::string path_;
    StartHandler onStart_;
    ShowHandler onShow_;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<Client*> clients_;
    int refused_ = 0;
};
