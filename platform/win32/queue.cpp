// The program's windows, queues and timers on Windows are the system's own: a
// window is a message-only window of one class whose procedure calls the
// WindowProc given at creation; posted and sent messages and timers are
// Windows' own.
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/system_internal.h"
#include "platform/thread_internal.h"
#include "platform/win32/windows_api.h"

namespace plat {

namespace detail {

// What a thread that waits for another one's end is woken by.
struct ThreadQueue {
    HANDLE ended = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ~ThreadQueue() {
        if (ended) CloseHandle(ended);
    }
};

void WakeEndWaiter(ThreadQueue& q) {
    if (q.ended) SetEvent(q.ended);
}

}  // namespace detail

namespace {

constexpr wchar_t kClassName[] = L"VazivodOvidaPlatformWindow";

HWND HandleOf(Window window) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

Window WindowOf(HWND hwnd) {
    return static_cast<Window>(reinterpret_cast<uintptr_t>(hwnd));
}

// The windows each thread made and has not destroyed, for ReleaseThreadQueue
// (a thread of the pool lives on for the next job). Process-wide and never
// freed: Windows destroys a thread's last windows only after the thread's
// own variables are gone, and their last messages still come here.
struct TWindowList {
    std::mutex mutex;
    std::unordered_map<DWORD, std::vector<HWND>> byThread;
};
TWindowList& Windows() {
    static TWindowList* list = new TWindowList;
    return *list;
}
void Forget(HWND hwnd) {
    TWindowList& list = Windows();
    std::lock_guard lock(list.mutex);
    const auto it = list.byThread.find(GetCurrentThreadId());
    if (it == list.byThread.end()) return;
    std::erase(it->second, hwnd);
    if (it->second.empty()) list.byThread.erase(it);
}
thread_local std::shared_ptr<detail::ThreadQueue> threadQueue;

WindowProc* ProcOf(HWND hwnd) {
    return reinterpret_cast<WindowProc*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

bool OwnedByCaller(HWND hwnd) {
    return hwnd != nullptr && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId();
}

LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return TRUE;
    }
    if (message == WM_NCDESTROY) {
        delete ProcOf(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        Forget(hwnd);
        return 0;
    }
    // The program's messages and its timers go to its procedure; the
    // system's own messages about the window get the system's answer.
    if (message == WM_TIMER || message >= WM_USER) {
        if (WindowProc* proc = ProcOf(hwnd); proc && *proc)
            return (*proc)(WindowOf(hwnd), message, wParam, lParam);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool RegisterWindowClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

Message FromMsg(const MSG& m) {
    return Message{WindowOf(m.hwnd), m.message, m.wParam, m.lParam};
}

std::shared_ptr<detail::ThreadQueue> CurrentEndWaitQueue() {
    if (!threadQueue) threadQueue = std::make_shared<detail::ThreadQueue>();
    return threadQueue;
}

}  // namespace

Window CreateWindow(WindowProc proc) {
    if (!RegisterWindowClass()) return 0;
    auto* owned = new WindowProc(std::move(proc));
    HWND hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), owned);
    if (hwnd == nullptr) {
        delete owned;
        return 0;
    }
    {
        TWindowList& list = Windows();
        std::lock_guard lock(list.mutex);
        list.byThread[GetCurrentThreadId()].push_back(hwnd);
    }
    return WindowOf(hwnd);
}

bool DestroyWindow(Window window) {
    HWND hwnd = HandleOf(window);
    if (!OwnedByCaller(hwnd)) return false;
    return ::DestroyWindow(hwnd) != FALSE;
}

bool IsWindow(Window window) {
    return window != 0 && ::IsWindow(HandleOf(window)) != FALSE;
}

bool PostMessage(Window window, uint32_t message, WParam wParam, LParam lParam) {
    if (window == 0) return false;
    return PostMessageW(HandleOf(window), message, wParam, lParam) != FALSE;
}

LResult SendMessage(Window window, uint32_t message, WParam wParam, LParam lParam) {
    if (!IsWindow(window)) return 0;
    return SendMessageW(HandleOf(window), message, wParam, lParam);
}

bool GetMessage(Message& msg) {
    MSG m{};
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    msg = FromMsg(m);
    return got > 0;
}

LResult DispatchMessage(const Message& msg) {
    HWND hwnd = HandleOf(msg.window);
    // Only a window of the calling thread: its procedure runs here. A timer
    // message goes to the procedure too, never to a timer callback.
    if (!OwnedByCaller(hwnd)) return 0;
    return Procedure(hwnd, msg.message, msg.wParam, msg.lParam);
}

void RunMessageLoop() {
    Message msg;
    while (GetMessage(msg)) DispatchMessage(msg);
}

bool PumpPendingMessages() {
    MSG m{};
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) return false;
        DispatchMessage(FromMsg(m));
    }
    return true;
}

int QueueWaitDescriptor() {
    // Windows has no descriptor to wait on; its loops wait on the queue
    // itself (MsgWaitForMultipleObjects).
    return -1;
}

bool WaitForQueueWork(uint32_t timeoutMs) {
    return MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs == kInfinite ? INFINITE : timeoutMs,
                                       QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0;
}

void ReleaseThreadQueue() {
    // Destroying a window ends its timers and its sockets' notifications;
    // what is left in the queue is for windows that are gone.
    for (;;) {
        HWND last = nullptr;
        {
            TWindowList& list = Windows();
            std::lock_guard lock(list.mutex);
            const auto it = list.byThread.find(GetCurrentThreadId());
            if (it == list.byThread.end() || it->second.empty()) break;
            last = it->second.back();
        }
        if (!::DestroyWindow(last)) Forget(last);  // gone already
    }
    MSG m{};
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    threadQueue.reset();
}

bool SetTimer(Window window, uintptr_t id, uint32_t periodMs) {
    HWND hwnd = HandleOf(window);
    if (!OwnedByCaller(hwnd)) return false;
    return ::SetTimer(hwnd, id, periodMs, nullptr) != 0;
}

bool KillTimer(Window window, uintptr_t id) {
    HWND hwnd = HandleOf(window);
    if (!OwnedByCaller(hwnd)) return false;
    return ::KillTimer(hwnd, id) != FALSE;
}

void detail::TakeBackPosted(Window window, uint32_t message, WParam wParam) {
    HWND hwnd = HandleOf(window);
    if (!OwnedByCaller(hwnd)) return;
    // Messages of the same kind for other requests go back in their order.
    std::vector<MSG> others;
    MSG m{};
    while (PeekMessageW(&m, hwnd, message, message, PM_REMOVE))
        if (m.wParam != wParam) others.push_back(m);
    for (const MSG& o : others) PostMessageW(o.hwnd, o.message, o.wParam, o.lParam);
}

bool Thread::WaitServicingSent(uint32_t timeoutMs) {
    auto q = CurrentEndWaitQueue();
    auto state = state_;  // the thread may free this object at its end
    {
        std::lock_guard lock(state->mutex);
        if (state->ended) return true;
        state->waiters.push_back(q);
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (state->ended) return true;
        DWORD waitMs = INFINITE;
        if (timeoutMs != kInfinite) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            waitMs = DWORD(left.count());
        }
        const DWORD r = MsgWaitForMultipleObjectsEx(1, &q->ended, waitMs, QS_SENDMESSAGE, 0);
        if (r == WAIT_OBJECT_0 + 1) {
            // Answers the messages other threads send; posted ones stay.
            MSG m{};
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (r == WAIT_TIMEOUT || r == WAIT_FAILED) {
            break;
        }
    }
    std::lock_guard lock(state->mutex);
    std::erase(state->waiters, q);
    return state->ended;
}

}  // namespace plat
