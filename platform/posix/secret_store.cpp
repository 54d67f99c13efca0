// plat::SecretStore on Linux: libsecret's simple password API, one schema
// with the key as its only attribute. A build without libsecret has no
// store.
#include "platform/secret_store.h"

#ifdef VAZIVOD_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

#if defined(VAZIVOD_HAVE_LIBSECRET) && defined(__SANITIZE_THREAD__)
// libsecret hands its D-Bus calls to GLib's worker threads, which GLib,
// built without the thread sanitizer, synchronises with primitives the
// sanitizer does not see: what those threads read of a request is reported
// as a race. Reports from inside GLib and libsecret are left out.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n"
           "race:libsecret-1.so\n";
}
#endif

namespace plat {

#ifdef VAZIVOD_HAVE_LIBSECRET
namespace {

const SecretSchema* Schema() {
    static const SecretSchema schema = {
        "org.quorvin.Larkpen.Vazivod",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

std::string TakeError(GError* error) {
    std::string text =
        error != nullptr && error->message != nullptr ? error->message : "the store did not answer";
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace

bool SecretStore::Get(const std::string& key, std::string& secret, std::string& why) {
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(Schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) {
        why = TakeError(error);
        return false;
    }
    if (found == nullptr) {
        why = "the secret store holds nothing for it";
        return false;
    }
    secret.assign(found);
    secret_password_free(found);
    return true;
}

bool SecretStore::Put(const std::string& key, const std::string& secret, std::string& why) {
    GError* error = nullptr;
    const std::string label = "Vazivod Ovida " + key;
    const gboolean stored =
        secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.c_str(), nullptr, &error, "key", key.c_str(), nullptr);
    if (!stored || error != nullptr) {
        why = TakeError(error);
        return false;
    }
    return true;
}

#else

bool SecretStore::Get(const std::string&, std::string&, std::string& why) {
    why = "this build has no secret store (libsecret)";
    return false;
}

bool SecretStore::Put(const std::string&, const std::string&, std::string& why) {
    why = "this build has no secret store (libsecret)";
    return false;
}

#endif

}  // namespace plat
