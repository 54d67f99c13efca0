// plat::SecretStore on Windows: a generic credential of the user's
// Credential Manager per key, its blob the secret.
#include "platform/secret_store.h"

// windows.h (through windows_api.h) before wincred.h, which needs its types.
#include "platform/win32/windows_api.h"

#include <wincred.h>

#include <vector>

namespace plat {

namespace {

std::string TargetName(const std::string& key) {
    return "Vazivod Ovida/" + key;
}

std::string ErrorText(const char* what) {
    return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

}  // namespace

bool SecretStore::Get(const std::string& key, std::string& secret, std::string& why) {
    PCREDENTIALA credential = nullptr;
    if (!CredReadA(TargetName(key).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        why = GetLastError() == ERROR_NOT_FOUND ? "the Credential Manager holds nothing for it"
                                                : ErrorText("CredRead");
        return false;
    }
    secret.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                  credential->CredentialBlobSize);
    CredFree(credential);
    return true;
}

bool SecretStore::Put(const std::string& key, const std::string& secret, std::string& why) {
    std::string target = TargetName(key);
    std::vector<BYTE> blob(secret.begin(), secret.end());
    CREDENTIALA credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteA(&credential, 0)) {
        why = ErrorText("CredWrite");
        return false;
    }
    return true;
}

}  // namespace plat
