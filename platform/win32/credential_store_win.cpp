/*
 * Keeps the account key as one generic Credential Manager entry under a fixed target name. Read,
 * Write and Remove each act on that entry directly, and nothing is kept between calls.
 */
#include <windows.h>
#include <wincred.h>

#include "platform/credential_store.h"

namespace platform {
namespace {

// The program's one entry in the user's Credential Manager.
constexpr wchar_t kTargetName[] = L"LocomilAcquirer/AccountKey";

class WindowsCredentialStore final : public CredentialStore {
 public:
  bool Read(std::string& secret) override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(kTargetName, CRED_TYPE_GENERIC, 0, &credential)) return false;
    // The blob is copied byte for byte, so a secret with zero bytes in it comes back whole. The
    // system's copy is wiped before it is freed.
    secret.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return true;
  }

  bool Write(const std::string& secret) override {
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(kTargetName);
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    // The secret's bytes are only lent for the duration of the CredWriteW call.
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
    // Kept for this user on this machine across log-ons, like a saved password.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0) != 0;
  }

  // An entry that was never written counts as removed, so the result is true whenever no entry is
  // left.
  bool Remove() override { return CredDeleteW(kTargetName, CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND; }
};

}  // namespace

// One shared store, with no state of its own.
CredentialStore& SystemCredentialStore() {
  static WindowsCredentialStore store;
  return store;
}

}  // namespace platform
