#include "platform/credential_store.h"

namespace platform {
namespace {

// The native build is never installed for a user; it keeps the entry for the run only.
class RunCredentialStore final : public CredentialStore {
 public:
  bool Read(std::string& secret) override {
    if (!present) return false;
    secret = value;
    return true;
  }
  bool Write(const std::string& secret) override {
    value = secret;
    present = true;
    return true;
  }
  bool Remove() override {
    value.clear();
    present = false;
    return true;
  }

 private:
  std::string value;
  bool present = false;
};

}  // namespace

CredentialStore& SystemCredentialStore() {
  static RunCredentialStore store;
  return store;
}

}  // namespace platform
