// Readers on other threads see whole records while the user-interface
// thread stores new ones (run under the thread sanitizer).
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "settings_fixture.h"

namespace {

THttpServerSetting Numbered(int32_t i) {
    THttpServerSetting s;
    s.HttpServer = "http://127.0.0.1/" + std::to_string(i) + std::string(64, 'x');
    s.ProxyServer = std::to_string(i);
    s.UseProxy = i % 2 == 0;
    s.ProxyPort = s.POP3Port = s.WindowLeft = s.WindowTop = s.WindowWidth = s.WindowHeight = i;
    return s;
}

bool Consistent(const THttpServerSetting& s) {
    int32_t i = s.ProxyPort;
    return s == Numbered(i);
}

TEST_F(SettingsTest, SnapshotsAreConsistentAcrossThreads) {
    constexpr int kStores = 5000;
    constexpr int kReaders = 4;
    constexpr int kReadsPerReader = 20000;
    StoreSettings(Numbered(0));

    std::atomic<int> inconsistent{0};
    std::atomic<int> reads{0};
    auto run = std::async(std::launch::async, [&] {
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&] {
                int32_t last = 0;
                for (int n = 0; n < kReadsPerReader; ++n) {
                    std::shared_ptr<const THttpServerSetting> s = CurrentSettings();
                    if (!Consistent(*s) || s->ProxyPort < last) ++inconsistent;
                    last = s->ProxyPort;
                    ++reads;
                }
            });
        }
        for (int i = 1; i <= kStores; ++i) StoreSettings(Numbered(i));
        for (std::thread& t : readers) t.join();
    });
    // watchdog: a hang fails the test instead of blocking the run
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    run.get();
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_EQ(reads.load(), kReaders * kReadsPerReader);
    EXPECT_EQ(*CurrentSettings(), Numbered(kStores));
}

}  // namespace
