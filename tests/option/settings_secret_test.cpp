// The proxy's password and the desktop's secret store: kept there and taken
// back at start-up where there is a store (gnome-keyring on a private bus,
// tests/peers/with_keyring.sh), in memory alone where there is none.
#include <cstdlib>

#include "settings_fixture.h"

namespace {

bool KeyringRunning() {
    const char* flag = std::getenv("VAZIVOD_TEST_KEYRING");
    return flag != nullptr && std::string(flag) == "1";
}

THttpServerSetting WithProxyUser() {
    THttpServerSetting s = DefaultSettings();
    s.UseProxy = true;
    s.ProxyServer = "proxy.example";
    s.ProxyPort = 3128;
    s.ProxyUser = "office user";
    return s;
}

TEST_F(SettingsTest, ProxyPasswordWithoutAStoreStaysInMemory) {
    if (KeyringRunning()) GTEST_SKIP() << "runs without a session bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    StoreSettings(WithProxyUser());
    EXPECT_FALSE(KeepProxyPassword("pw in memory"));
    EXPECT_EQ(CurrentSettings()->ProxyPassword, "pw in memory");
    EXPECT_TRUE(LogHas("Settings: the proxy password is not kept in the secret store ("));
    StoreSettings(WithProxyUser());
    EXPECT_FALSE(TakeProxyPasswordFromStore());
    EXPECT_EQ(CurrentSettings()->ProxyPassword, "");
    EXPECT_TRUE(LogHas("Settings: the proxy password is not taken from the secret store ("));
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(SettingsTest, ProxyPasswordComesBackFromTheStore) {
    if (!KeyringRunning()) GTEST_SKIP() << "runs beside a keyring (with_keyring.sh)";
    StoreSettings(WithProxyUser());
    EXPECT_FALSE(TakeProxyPasswordFromStore());  // nothing stored yet
    ASSERT_TRUE(KeepProxyPassword("pr0xy p@ss"));
    SaveSettings();
    EXPECT_EQ(ReadFile(OwnFile()).find("pr0xy p@ss"), std::string::npos);
    // The next start: loaded without it, then taken from the store.
    LoadSettings();
    EXPECT_EQ(CurrentSettings()->ProxyPassword, "");
    ASSERT_TRUE(TakeProxyPasswordFromStore());
    EXPECT_EQ(CurrentSettings()->ProxyPassword, "pr0xy p@ss");
    // Another user of the same proxy has no password there.
    THttpServerSetting other = WithProxyUser();
    other.ProxyUser = "another";
    StoreSettings(other);
    EXPECT_FALSE(TakeProxyPasswordFromStore());
    EXPECT_EQ(CurrentSettings()->ProxyPassword, "");
}

}  // namespace
