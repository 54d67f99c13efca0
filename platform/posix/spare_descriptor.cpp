/*
 * Holds one descriptor on /dev/null under a lock, so that releasing it frees a slot for another
 * open, and reads or sets the process's soft descriptor limit and counts its open descriptors.
 */
#include "platform/spare_descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

namespace plat {

namespace {

std::mutex spareLock;
int spareFd = -1;

}  // namespace

bool HoldSpareDescriptor() {
    std::lock_guard<std::mutex> lock(spareLock);
    // A repeated call keeps the descriptor already held, so one release suffices.
    if (spareFd < 0) spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return spareFd >= 0;
}

void ReleaseSpareDescriptor() {
    std::lock_guard<std::mutex> lock(spareLock);
    if (spareFd >= 0) ::close(spareFd);
    spareFd = -1;
}

uint64_t OpenFileSoftLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return uint64_t(limit.rlim_cur);
}

bool SetOpenFileSoftLimit(uint64_t soft) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // setrlimit refuses a soft limit above the hard one: 10000 under a hard 4096 becomes 4096.
    if (limit.rlim_max != RLIM_INFINITY && soft > uint64_t(limit.rlim_max)) soft = limit.rlim_max;
    limit.rlim_cur = rlim_t(soft);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int OpenDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and "..": with 0, 1 and 2 open, count reaches 4 and 3 is returned.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - 1;  // the directory's own descriptor
}

}  // namespace plat
