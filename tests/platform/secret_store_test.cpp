// plat::SecretStore against a real store: on Linux the Secret Service of a
// gnome-keyring-daemon on a private session bus (tests/peers/with_keyring.sh),
// and no bus at all, where every call fails with a reason instead of
// blocking or crashing; on Windows the user's Credential Manager (under wine,
// the prefix's own).
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

bool KeyringRunning() {
#ifdef _WIN32
    return true;  // the Credential Manager is always there
#else
    const char* flag = std::getenv("VAZIVOD_TEST_KEYRING");
    return flag != nullptr && std::string(flag) == "1";
#endif
}

TEST(SecretStore, StoresReplacesAndFindsByKey) {
    if (!KeyringRunning()) GTEST_SKIP() << "runs beside a keyring (with_keyring.sh)";
    EXPECT_EQ(plat::SecretStore::ProxyKey("proxy.example", 3128, "office user"),
              "proxy:proxy.example:3128:office user");
    // A user of this run's own: the Credential Manager keeps what earlier
    // runs stored (a private keyring starts empty).
    const std::string user =
        "office user " +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string key = plat::SecretStore::ProxyKey("proxy.example", 3128, user);
    std::string secret, why;
    EXPECT_FALSE(plat::SecretStore::Get(key, secret, why));
    EXPECT_FALSE(why.empty());
    ASSERT_TRUE(plat::SecretStore::Put(key, "first p@ss", why)) << why;
    ASSERT_TRUE(plat::SecretStore::Get(key, secret, why)) << why;
    EXPECT_EQ(secret, "first p@ss");
    // The same key again replaces the secret; another key is another entry.
    ASSERT_TRUE(plat::SecretStore::Put(key, "second", why)) << why;
    ASSERT_TRUE(plat::SecretStore::Get(key, secret, why)) << why;
    EXPECT_EQ(secret, "second");
    const std::string other = plat::SecretStore::ProxyKey("proxy.example", 3128, user + " 2");
    EXPECT_FALSE(plat::SecretStore::Get(other, secret, why));
    EXPECT_EQ(secret, "second");  // left as it was
}

#ifndef _WIN32
TEST(SecretStore, WithoutAStoreEveryCallFailsWithAReason) {
    if (KeyringRunning()) GTEST_SKIP() << "runs without a session bus";
    std::string secret = "kept", why;
    EXPECT_FALSE(plat::SecretStore::Put("proxy:h:1:u", "pw", why));
    EXPECT_FALSE(why.empty());
    why.clear();
    EXPECT_FALSE(plat::SecretStore::Get("proxy:h:1:u", secret, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(secret, "kept");
}
#endif

}  // namespace
