// The TLS peers that tests/peers/with_tls_peers.sh runs beside a test
// program: their ports, the test certificates and the folder they serve,
// taken from the environment it sets.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace tlspeers {

struct TPeers {
    bool Present = false;  // the program runs beside the peers
    std::map<std::string, uint16_t> Ports;
    std::filesystem::path Certs;
    std::filesystem::path Www;

    uint16_t Port(const std::string& name) const {
        const auto found = Ports.find(name);
        return found == Ports.end() ? 0 : found->second;
    }
    // <certs>/<name>.crt
    std::string Cert(const std::string& name) const { return (Certs / (name + ".crt")).string(); }
};

inline TPeers FromEnvironment() {
    TPeers peers;
    const char* ports = std::getenv("VAZIVOD_TLS_PORTS");
    const char* certs = std::getenv("VAZIVOD_TLS_CERTS");
    const char* www = std::getenv("VAZIVOD_TLS_WWW");
    if (ports == nullptr || certs == nullptr || www == nullptr) return peers;
    std::istringstream words(ports);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) continue;
        peers.Ports[word.substr(0, equals)] =
            static_cast<uint16_t>(std::atoi(word.c_str() + equals + 1));
    }
    peers.Certs = certs;
    peers.Www = www;
    peers.Present = true;
    return peers;
}

}  // namespace tlspeers
