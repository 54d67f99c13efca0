/*
 * Runs a recording window on a second thread, and reruns single tests in a child process whose
 * output it sorts by kind of sanitizer report. The window's handler and the test thread share one
 * heap-allocated state: the handler appends to it under its lock, and the readers return a count
 * or a copy under the same lock. The constructor waits for the window, up to a limit, before it
 * publishes the handle in MainWindow; the destructor withdraws the handle before it ends the loop.
 */
#include "SvcTestUtil.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "POP3SO/MainWindow.h"
#include "tests/common/Wait.h"

namespace svctest {

using testutil::kWaitMs;

struct TMainWindowThread::TState {
    std::mutex lock;
    std::condition_variable ready;
    plat::Window window = 0;
    // The condition the constructor waits on: a notify sent before that wait begins is not lost,
    // since the flag is already set.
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
                    // Only the two session messages are read as carrying a C string. Any other
                    // message is stored as an empty text, so it still counts.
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
    // Ends the loop on the window's own thread, which then destroys the window. The state goes
    // last because that thread uses it through a raw pointer.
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

namespace {

bool Has(const std::string& line, const char* part) {
    return line.find(part) != std::string::npos;
}

}  // namespace

// The name lands between single quotes in a shell command, so it must not contain one.
TChildRun RunThisTestProgram(const std::string& test) {
    namespace fs = std::filesystem;
    std::random_device rd;
    const fs::path output = fs::temp_directory_path() / ("svcman-child-" + std::to_string(rd()) +
                                                         "-" + std::to_string(rd()) + ".txt");
    // The later halt_on_error wins over one in the options the tests run with.
    const std::string command =
        "UBSAN_OPTIONS=\"${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=0\" '" +
        plat::ExecutablePath() + "' --gtest_also_run_disabled_tests --gtest_filter='" + test +
        "' >'" + output.string() + "' 2>&1";
    TChildRun run;
    run.Status = std::system(command.c_str());
    {
        std::ifstream in(output, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        run.Output = text.str();
    }
    // With an error code, a failed removal does not throw and the result is still returned.
    std::error_code ec;
    fs::remove(output, ec);

    std::vector<std::string> lines;
    std::istringstream in(run.Output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (Has(line, "runtime error: ")) {
            // An unread check spans three lines, all required. With 10 lines and i = 8, i + 2 < 10
            // fails, so a report cut short there counts as other.
            const bool unread = Has(line, "which does not point to an object of type") &&
                                i + 2 < lines.size() &&
                                Has(lines[i + 1], "note: object has invalid vptr") &&
                                lines[i + 2] == "<memory cannot be printed>";
            ++(unread ? run.UnreadVptrChecks : run.OtherSanitizerReports);
        } else if (Has(line, "ERROR: AddressSanitizer") || Has(line, "ERROR: LeakSanitizer") ||
                   Has(line, "WARNING: ThreadSanitizer")) {
            ++run.OtherSanitizerReports;
        }
    }
    return run;
}

}  // namespace svctest
