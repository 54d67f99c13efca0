// TPlatBridge: the main window as the other threads know it. It makes a
// platform window on the user-interface thread, publishes it as MainWindow,
// and services the thread's platform queue from Qt's event loop, so that the
// messages that sessions send (and the service posts) arrive at the handler.
#pragma once

#include <QObject>
#include <functional>

#include "platform/platform.h"

class QSocketNotifier;

class TPlatBridge : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<plat::LResult(uint32_t, plat::WParam, plat::LParam)>;

    explicit TPlatBridge(Handler handler, QObject* parent = nullptr);
    // Detach()es.
    ~TPlatBridge() override;

    plat::Window Window() const { return window_; }
    // Handles what is ready on the queue now.
    void Pump();
    // MainWindow := 0 and the window destroyed: later sends return at once.
    void Detach();

  private:
    Handler handler_;
    plat::Window window_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    bool pumping_ = false;
};
