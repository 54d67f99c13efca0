#include "SvcMan2/WinThread.h"

#include <exception>

#include "ZSocket/ZSocket.h"

namespace {

std::string ExceptionText(const std::string& what, const char* className) {
    return ThreadPrefix() + "! Exception: " + what + ", from " + className + " class";
}

// Runs fn; returns the message of an exception that escaped it, or nothing.
template <typename Fn>
bool Guarded(Fn&& fn, std::string& what) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "Unknown exception";
    }
    return false;
}

}  // namespace

TWinThread::~TWinThread() {
    // A thread freed when done owns its system thread object, which frees
    // itself after the end hook.
    if (!freeWhenDone_) delete thread_;
}

bool TWinThread::CreateThread(bool freeWhenDone) {
    freeWhenDone_ = freeWhenDone;
    thread_ = plat::Thread::Create(
        [this] {
            std::string what;
            // Setup and BeforeRun end the thread at once when they raise; the end
            // hook still runs.
            if (!Guarded([this] { ThreadBody(); }, what))
                WriteLog(3, ExceptionText(what, ClassName()));
        },
        [this] { EndHook(); }, true, freeWhenDone);
    return thread_ != nullptr;
}

void TWinThread::Resume() {
    if (thread_) thread_->Resume();
}

bool TWinThread::WaitFor(uint32_t timeoutMs) {
    return thread_ == nullptr || thread_->Wait(timeoutMs);
}

bool TWinThread::WaitForServicingSent(uint32_t timeoutMs) {
    return thread_ == nullptr || thread_->WaitServicingSent(timeoutMs);
}

void TWinThread::EndHook() {
    std::string what;
    if (!Guarded([this] { ThreadEnding(); }, what)) WriteLog(3, ExceptionText(what, ClassName()));
    if (freeWhenDone_) delete this;
}

plat::Window TWinThread::AllocateThreadWindow() {
    // The procedure is bound to this object, so no message can reach another
    // object's WndProc; a window made here is never shown.
    return plat::CreateWindow(
        [this](plat::Window, uint32_t msg, plat::WParam wParam, plat::LParam lParam) {
            TMessage message{msg, wParam, lParam, 0};
            WndProc(message);
            return message.Result;
        });
}

void TWinThread::ThreadBody() {
    const plat::Window wnd = AllocateThreadWindow();
    // Wnd is stored before StopRequested is tested below, and Stop sets the
    // flag before it reads Wnd: whichever runs second sees the other's write,
    // so a stop asked for at any moment is never lost.
    Wnd.store(wnd);
    if (wnd == 0) {
        WriteLog(3, "ZThreadAllocateHWnd failed.");
        return;
    }
    if (TimerEnabled) {
        TimerEnabled = plat::SetTimer(wnd, kThreadTimerId, uint32_t(TimerInterval) * 1000u);
        if (!TimerEnabled) WriteLog(3, ThreadPrefix() + "SetTimer failed");
    }
    Setup();

    std::string what;
    bool run = false;
    if (!Guarded([this, &run] { run = BeforeRun(); }, what)) {
        CleanUp();
        throw EZError(what);
    }
    if (run) {
        if (!StopRequested.load()) {
            if (!Guarded([this] { RunLoop(); }, what)) HandleException(what);
        }
        if (!Guarded([this] { AfterRun(); }, what)) {
            CleanUp();
            throw EZError(what);
        }
    }
    CleanUp();
}

void TWinThread::RunLoop() {
    plat::Message msg;
    while (plat::GetMessage(msg)) plat::DispatchMessage(msg);
}

void TWinThread::CleanUp() {
    const plat::Window wnd = Wnd.load();
    if (TimerEnabled) {
        plat::KillTimer(wnd, kThreadTimerId);
        TimerEnabled = false;
    }
    plat::DestroyWindow(wnd);
    Wnd.store(0);
    loopEnded_.store(true);
}

void TWinThread::WndProc(TMessage& message) {
    if (message.Msg == plat::kMsgTimer) {
        DoTimer();
        message.Result = 0;
        return;
    }
    message.Result = plat::DefWindowProc(Wnd.load(), message.Msg, message.WParam, message.LParam);
}

void TWinThread::HandleException(const std::string& what) {
    const std::string text = ExceptionText(what, ClassName());
    WriteLog(3, text);
    WriteLog(4, text);
}

void TWinThread::Stop() {
    StopRequested.store(true);
    const plat::Window wnd = Wnd.load();
    if (wnd != 0) plat::PostMessage(wnd, plat::kMsgQuit, 0, 0);
}
