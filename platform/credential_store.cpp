/*
 * Holds the process-wide pointer to the credential store in use, starting at the system store.
 * ScopedCredentialStore swaps in a replacement and restores the previous pointer when it ends, so
 * nested scopes must end in reverse order.
 */
#include "platform/credential_store.h"

namespace platform {
namespace {

CredentialStore*& Installed() {
  static CredentialStore* installed = &SystemCredentialStore();
  return installed;
}

}  // namespace

CredentialStore& CurrentCredentialStore() { return *Installed(); }

ScopedCredentialStore::ScopedCredentialStore(CredentialStore& replacement) : saved(Installed()) {
  Installed() = &replacement;
}

ScopedCredentialStore::~ScopedCredentialStore() { Installed() = saved; }

}  // namespace platform
