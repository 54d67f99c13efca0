// The desktop's secret store, for the one secret the settings file must not
// hold (the proxy's password): the freedesktop Secret Service through
// libsecret on Linux, the Credential Manager on Windows. Secrets are found
// by a key such as "proxy:HOST:PORT:USER".
//
// Where there is no store (a build without libsecret, no Secret Service on
// the session bus, a store that refuses) Get and Put return false with the
// reason in why; the caller then keeps the secret in memory alone. Calls
// block while the store answers (a locked collection may ask the user to
// unlock it), so they belong to the user-interface thread's start-up and
// to the Options dialog, never to a session.
#pragma once

#include <string>

namespace plat {

class SecretStore {
  public:
    // True with the secret when the store holds one for key.
    static bool Get(const std::string& key, std::string& secret, std::string& why);
    // Stores (or replaces) the secret of key; true when the store took it.
    static bool Put(const std::string& key, const std::string& secret, std::string& why);
    // The key of a proxy user's password.
    static std::string ProxyKey(const std::string& host, int port, const std::string& user) {
        return "proxy:" + host + ":" + std::to_string(port) + ":" + user;
    }
};

}  // namespace plat
