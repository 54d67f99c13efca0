#include "SvcTestUtil.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "POP3SO/MainWindow.h"
#include "tests/common/Wait.h"

namespace svctest {

using testutil::kWaitMs;

struct TMainWindowThread::TState {
    std::mutex lock;
    std::condition_variable ready;
    plat::Window window = 0;
    bool made = false;
    std::map<uint32_t, std::vector<std::string>> messages;
    plat::Thread* thread = nullptr;
};

TMainWindowThread::TMainWindowThread() : state_(new TState) {
    TState* state = state_;
    state->thread = plat::Thread::Create(
        [state] {
            const plat::Window window = plat::CreateWindow(
                [state](plat::Window, uint32_t msg, plat::WParam, plat::LParam lParam) {
                    std::string text;
                    if ((msg == kMsgSessionAdded || msg == kMsgSessionStatus) && lParam != 0)
                        text = reinterpret_cast<const char*>(lParam);
                    std::lock_guard<std::mutex> lock(state->lock);
                    state->messages[msg].push_back(text);
                    return plat::LResult(0);
                });
            {
                std::lock_guard<std::mutex> lock(state->lock);
                state->window = window;
                state->made = true;
            }
            state->ready.notify_all();
            plat::RunMessageLoop();
            plat::DestroyWindow(window);
        },
        nullptr, false, false);
    std::unique_lock<std::mutex> lock(state->lock);
    state->ready.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                          [state] { return state->made; });
    MainWindow.store(state->window);
}

TMainWindowThread::~TMainWindowThread() {
    MainWindow.store(0);
    plat::PostMessage(state_->window, plat::kMsgQuit, 0, 0);
    if (state_->thread != nullptr) {
        state_->thread->Wait(kWaitMs);
        delete state_->thread;
    }
    delete state_;
}

int TMainWindowThread::Count(uint32_t message) const {
    std::lock_guard<std::mutex> lock(state_->lock);
    auto it = state_->messages.find(message);
    return it == state_->messages.end() ? 0 : int(it->second.size());
}

std::vector<std::string> TMainWindowThread::Texts(uint32_t message) const {
    std::lock_guard<std::mutex> lock(state_->lock);
    auto it = state_->messages.find(message);
    return it == state_->messages.end() ? std::vector<std::string>() : it->second;
}

}  // namespace svctest
