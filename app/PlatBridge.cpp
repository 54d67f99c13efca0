#include "app/PlatBridge.h"

#include <QSocketNotifier>
#include <QTimer>

#include "POP3SO/MainWindow.h"

TPlatBridge::TPlatBridge(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    window_ = plat::CreateWindow(
        [this](plat::Window w, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
            if (handler_) return handler_(message, wParam, lParam);
            return plat::DefWindowProc(w, message, wParam, lParam);
        });
    MainWindow.store(window_);
    notifier_ = new QSocketNotifier(plat::QueueWaitDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        Pump();
        // What the handlers posted meanwhile waits for the next turn.
        QTimer::singleShot(0, this, &TPlatBridge::Pump);
    });
}

TPlatBridge::~TPlatBridge() {
    Detach();
}

void TPlatBridge::Pump() {
    // A handler that runs a nested Qt loop must not pump the queue again
    // inside itself; the notifier fires again afterwards.
    if (pumping_ || window_ == 0) return;
    pumping_ = true;
    // The descriptor stays readable while a nested loop runs; without this
    // the notifier would fire without pause until the handler returns.
    if (notifier_) notifier_->setEnabled(false);
    plat::PumpPendingMessages();
    pumping_ = false;
    // Whatever arrived meanwhile left the descriptor readable: the notifier
    // fires again at once.
    if (window_ != 0 && notifier_) notifier_->setEnabled(true);
}

void TPlatBridge::Detach() {
    if (window_ == 0) return;
    plat::Window expected = window_;
    MainWindow.compare_exchange_strong(expected, 0);
    plat::DestroyWindow(window_);
    window_ = 0;
    if (notifier_) notifier_->setEnabled(false);
}
