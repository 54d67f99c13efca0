// The challenge parser: a WWW-Authenticate value read for its parameters and
// answered (Basic, Digest, or refused), and the authorization steps around a
// challenged request, from the log-in host and from another one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HttpMisc/HttpAuth.h"
#include "ZSocket/ZSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string challenge(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"realm", "nonce", "qop", "opaque", "algorithm", ""}) {
        const std::string value = GetChallengeParam(name, challenge);
        if (value.size() > challenge.size()) __builtin_trap();
    }
    THttpAuth auth;
    auth.SetUserName("alice");
    auth.SetPassword("secret");
    auth.CnonceSource = [] { return std::string("0123456789abcdef0123456789abcdef"); };
    for (const char* host : {"mail.example", "other.example"}) {
        try {
            auth.AuthorizationStep(host, "/folders/", "PROPFIND");
            if (auth.RetryStep(401, challenge, "/folders/", "PROPFIND")) {
                const std::string line = auth.AuthorizationStep(host, "/folders/", "PROPFIND");
                if (line.rfind("Authorization: ", 0) != 0) __builtin_trap();
                // The password goes as Basic only to the log-in's host.
                if (line.rfind("Authorization: Basic ", 0) == 0 &&
                    std::string(host) != "mail.example") {
                    __builtin_trap();
                }
            }
            auth.AuthRetries = 0;
        } catch (const EZError&) {
            // "Unknown Authentication Method: ..."
        }
    }
    return 0;
}
