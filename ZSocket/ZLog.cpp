// The log sink. Every component hands its lines to WriteLog; by default they
// go nowhere. One destination is chosen at start-up: standard error (the
// headless service) or a file appended to (the tray program: the file named
// by VAZIVOD_OVIDA_LOG, else one in the user's state folder), kept below a
// cap by renaming it aside. Tests may capture the bare lines as well.
//
// Many worker threads log at once, so everything here is under one lock; a
// line is written whole, with its local time stamp, and flushed at once so a
// crash loses nothing that was logged before it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ZSocket/ZSocket.h"
#include "platform/log_file.h"

namespace {

struct LogSink {
    std::mutex lock;
    std::FILE* file = nullptr;  // stderr or an opened file
    bool ownsFile = false;
    std::string path;       // of an opened file
    uint64_t size = 0;      // its length so far
    uint64_t maxBytes = 0;  // 0: no cap
    std::function<void(int, const std::string&)> capture;
};

LogSink& Sink() {
    static LogSink sink;  // never destroyed before the last logging thread ends
    return sink;
}

// Lets WriteLog return at once, without the lock, while nothing listens.
std::atomic<bool> g_anyDestination{false};

void CloseFileLocked(LogSink& sink) {
    if (sink.file != nullptr) {
        if (sink.ownsFile) {
            std::fclose(sink.file);
        } else {
            std::fflush(sink.file);
        }
    }
    sink.file = nullptr;
    sink.ownsFile = false;
    sink.path.clear();
    sink.size = 0;
    sink.maxBytes = 0;
}

// The file is full: it becomes "<path>.1" and a new one is started. When the
// rename fails the file goes on growing rather than losing lines.
void RotateLocked(LogSink& sink) {
    std::fclose(sink.file);
    sink.file = nullptr;
    plat::ReplaceFile(sink.path, sink.path + ".1");
    sink.file = plat::OpenPrivateAppend(sink.path, sink.size);
    if (sink.file == nullptr) {
        sink.ownsFile = false;
        sink.path.clear();
    }
}

void UpdateAnyLocked(LogSink& sink) {
    g_anyDestination.store(sink.file != nullptr || static_cast<bool>(sink.capture));
}

}  // namespace

void WriteLog(int level, const std::string& text) {
    if (!g_anyDestination.load(std::memory_order_relaxed)) {
        return;
    }
    LogSink& sink = Sink();
    std::string line;
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        if (sink.file == nullptr && !sink.capture) {
            return;
        }
        if (sink.file != nullptr) {
            line = plat::LocalDateTimeText();
            line += ' ';
            line += text;
            line += '\n';
            if (sink.ownsFile && sink.maxBytes != 0 && sink.size != 0 &&
                sink.size + line.size() > sink.maxBytes) {
                RotateLocked(sink);
            }
        }
        if (sink.file != nullptr) {
            std::fwrite(line.data(), 1, line.size(), sink.file);
            sink.size += line.size();
            std::fflush(sink.file);
        }
        // The capture runs under the lock so that it is never called after
        // SetLogCapture has removed it; it must not log itself.
        if (sink.capture) {
            sink.capture(level, text);
        }
    }
}

void CloseLog() {
    LogSink& sink = Sink();
    std::lock_guard<std::mutex> guard(sink.lock);
    if (sink.file != nullptr) {
        std::fflush(sink.file);
    }
}

void SetLogToStderr() {
    LogSink& sink = Sink();
    std::lock_guard<std::mutex> guard(sink.lock);
    CloseFileLocked(sink);
    sink.file = stderr;
    UpdateAnyLocked(sink);
}

bool SetLogFile(const std::string& path, uint64_t maxBytes) {
    LogSink& sink = Sink();
    std::lock_guard<std::mutex> guard(sink.lock);
    CloseFileLocked(sink);
    bool ok = true;
    if (!path.empty()) {
        sink.file = plat::OpenPrivateAppend(path, sink.size);
        sink.ownsFile = sink.file != nullptr;
        ok = sink.file != nullptr;
        if (ok) {
            sink.path = path;
            sink.maxBytes = maxBytes;
        }
    }
    UpdateAnyLocked(sink);
    return ok;
}

std::string LogFilePath() {
    LogSink& sink = Sink();
    std::lock_guard<std::mutex> guard(sink.lock);
    return sink.path;
}

bool SetLogFromEnvironment() {
    const char* path = std::getenv(kLogFileVariable);
    if (path == nullptr || *path == '\0') {
        return false;
    }
    return SetLogFile(path, kLogFileCapBytes);
}

std::string DefaultLogFilePath() {
    return plat::StateHome() + "/Larkpen/vazivod-ovida.log";
}

bool SetTrayProgramLog() {
    const char* chosen = std::getenv(kLogFileVariable);
    if (chosen != nullptr && *chosen != '\0') return SetLogFromEnvironment();
    const std::string fallback = DefaultLogFilePath();
    plat::MakePrivateFolders(fallback.substr(0, fallback.rfind('/')));
    return SetLogFile(fallback, kLogFileCapBytes);
}

void SetLogCapture(std::function<void(int level, const std::string& text)> capture) {
    LogSink& sink = Sink();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.capture = std::move(capture);
    UpdateAnyLocked(sink);
}
