#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace plat {

bool StartProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    // The process ignores SIGPIPE, and ignored signals survive exec: give the
    // child the defaults back, and a clear mask (worker threads may block some).
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors without close-on-exec (made by libraries) stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Collect the child's end so that it does not stay a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

namespace {

int terminationPipe[2] = {-1, -1};

void OnTermination(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already says it.
    [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

int TerminationDescriptor() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            terminationPipe[0] = terminationPipe[1] = -1;
            return;
        }
        struct sigaction sa {};
        sa.sa_handler = OnTermination;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &sa, nullptr);
    });
    return terminationPipe[0];
}

bool TakeTermination() {
    if (terminationPipe[0] < 0) return false;
    bool taken = false;
    char buf[16];
    while (::read(terminationPipe[0], buf, sizeof buf) > 0) taken = true;
    return taken;
}

}  // namespace plat
