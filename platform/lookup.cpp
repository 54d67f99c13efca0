// Asynchronous host lookup on a small, bounded set of resolver threads.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/system_internal.h"

namespace plat {
namespace {

constexpr int kResolverThreads = 4;

struct LookupJob {
    uint32_t handle;
    Window window;
    uint32_t message;
    std::string host;
};

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// The tests' hosts text, as name and address pairs in the order written.
struct HostsOverride {
    std::mutex mutex;
    std::vector<std::pair<std::string, IpAddress>> entries;
};

HostsOverride& TheHostsOverride() {
    static HostsOverride* hosts = new HostsOverride;
    return *hosts;
}

// True when the override lists the name; its addresses are added.
bool OverriddenHost(const std::string& host, std::vector<IpAddress>& addresses) {
    auto& hosts = TheHostsOverride();
    const std::string name = Lower(host);
    std::lock_guard lock(hosts.mutex);
    for (const auto& [listed, address] : hosts.entries)
        if (listed == name) detail::AddOnce(addresses, address);
    return !addresses.empty();
}

struct Resolver {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<LookupJob> jobs;
    std::unordered_set<uint32_t> pending;  // started and neither answered nor cancelled
    struct Answer {
        std::vector<IpAddress> addresses;
        Window window;
        uint32_t message;
    };
    std::unordered_map<uint32_t, Answer> results;  // answered, not yet taken
    uint32_t nextHandle = 1;
    int threads = 0;
    int idle = 0;

    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            cv.wait(lock, [this] { return !jobs.empty(); });
            --idle;
            LookupJob job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            std::vector<IpAddress> addresses;
            int error =
                OverriddenHost(job.host, addresses) ? 0 : detail::ResolveHost(job.host, addresses);
            lock.lock();
            if (!pending.erase(job.handle)) continue;  // cancelled: the answer is dropped
            // Posted under the lock, so a cancel either finds the job pending
            // or finds its answer in the queue to take back.
            if (PostMessage(job.window, job.message, job.handle,
                            static_cast<LParam>(static_cast<uint32_t>(error) << 16)))
                results[job.handle] = Answer{std::move(addresses), job.window, job.message};
        }
    }
};

Resolver& TheResolver() {
    static Resolver* resolver = new Resolver;  // its threads run until the process ends
    return *resolver;
}

}  // namespace

uint32_t AsyncGetHostByName(Window window, uint32_t message, const std::string& host) {
    if (!IsWindow(window) || host.empty()) {
        detail::SetLastError(10022);
        return 0;
    }
    auto& r = TheResolver();
    std::lock_guard lock(r.mutex);
    uint32_t handle = r.nextHandle++;
    if (r.nextHandle == 0) r.nextHandle = 1;
    r.jobs.push_back(LookupJob{handle, window, message, host});
    r.pending.insert(handle);
    if (r.idle == 0 && r.threads < kResolverThreads) {
        try {
            std::thread([&r] { r.Work(); }).detach();
            ++r.threads;
        } catch (const std::system_error&) {
            if (r.threads == 0) {
                r.jobs.pop_back();
                r.pending.erase(handle);
                detail::SetLastError(10055);
                return 0;
            }
        }
    }
    r.cv.notify_one();
    return handle;
}

std::vector<IpAddress> TakeLookupResults(uint32_t handle) {
    auto& r = TheResolver();
    std::lock_guard lock(r.mutex);
    auto it = r.results.find(handle);
    if (it == r.results.end()) return {};
    std::vector<IpAddress> addresses = std::move(it->second.addresses);
    r.results.erase(it);
    return addresses;
}

bool CancelLookup(uint32_t handle) {
    auto& r = TheResolver();
    std::unique_lock lock(r.mutex);
    std::erase_if(r.jobs, [handle](const LookupJob& j) { return j.handle == handle; });
    if (r.pending.erase(handle) > 0) return true;
    auto it = r.results.find(handle);
    if (it == r.results.end()) return false;
    // Answered already: the answer may sit in the owner's queue; take it back.
    auto answer = it->second;
    r.results.erase(it);
    lock.unlock();
    detail::TakeBackPosted(answer.window, answer.message, handle);
    return true;
}

void SetHostsOverride(const std::string& hostsText) {
    std::vector<std::pair<std::string, IpAddress>> entries;
    std::istringstream lines(hostsText);
    std::string line;
    while (std::getline(lines, line)) {
        line.erase(std::min(line.find('#'), line.size()));
        std::istringstream words(line);
        std::string text, name;
        if (!(words >> text)) continue;
        IpAddress address;
        const uint32_t v4 = ParseIPv4(text);
        if (v4 != kNoAddress) {
            address = IPv4Address(v4);
        } else if (!ParseIPv6(text, address)) {
            continue;
        }
        while (words >> name) entries.emplace_back(Lower(name), address);
    }
    auto& hosts = TheHostsOverride();
    std::lock_guard lock(hosts.mutex);
    hosts.entries = std::move(entries);
}

void detail::AddOnce(std::vector<IpAddress>& addresses, const IpAddress& address) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
        addresses.push_back(address);
}

}  // namespace plat
