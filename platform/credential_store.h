#pragma once
// The platform's protected per-user storage for the account key: one entry of the program's own,
// holding the key as UTF-8. On Windows a generic credential of the Credential Manager; tests hand
// the configuration a store of their own.

#include <string>

namespace platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // True and the stored bytes when the entry exists.
  virtual bool Read(std::string& secret) = 0;
  // Creates the entry or replaces its content; false when the store refuses.
  virtual bool Write(const std::string& secret) = 0;
  // Removes the entry; true when it is gone afterwards (also when there was none).
  virtual bool Remove() = 0;
};

// The platform's own store. Natively, where there is none, the entry lives in memory for the run.
CredentialStore& SystemCredentialStore();

}  // namespace platform
