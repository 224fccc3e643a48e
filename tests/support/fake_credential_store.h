#pragma once
// The protected storage as a value in memory, for tests; it can be told to refuse writes.

#include <string>

#include "platform/credential_store.h"

class FakeCredentialStore : public platform::CredentialStore {
 public:
  bool Read(std::string& secret) override {
    if (!present) return false;
    secret = value;
    return true;
  }
  bool Write(const std::string& secret) override {
    ++writes;
    if (refuses) return false;
    value = secret;
    present = true;
    return true;
  }
  bool Remove() override {
    ++removals;
    if (refuses) return false;
    value.clear();
    present = false;
    return true;
  }

  bool present = false;
  std::string value;
  bool refuses = false;
  int writes = 0;
  int removals = 0;
};
