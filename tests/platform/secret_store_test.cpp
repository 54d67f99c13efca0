// plat::SecretStore against a real Secret Service: gnome-keyring-daemon on a
// private session bus (tests/peers/with_keyring.sh), and with no bus at all,
// where every call fails with a reason instead of blocking or crashing.
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

bool KeyringRunning() {
    const char* flag = std::getenv("VAZIVOD_TEST_KEYRING");
    return flag != nullptr && std::string(flag) == "1";
}

TEST(SecretStore, StoresReplacesAndFindsByKey) {
    if (!KeyringRunning()) GTEST_SKIP() << "runs beside a keyring (with_keyring.sh)";
    const std::string key = plat::SecretStore::ProxyKey("proxy.example", 3128, "office user");
    EXPECT_EQ(key, "proxy:proxy.example:3128:office user");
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
    const std::string other = plat::SecretStore::ProxyKey("proxy.example", 3128, "another");
    EXPECT_FALSE(plat::SecretStore::Get(other, secret, why));
    EXPECT_EQ(secret, "second");  // left as it was
}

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

}  // namespace
