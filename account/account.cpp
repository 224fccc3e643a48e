/*
 * Keeps the account's key in a lock-guarded text beside the login flags, and turns a key into its
 * SHA-256 hex tag. Every login transition sets both flags together; a failure or a refusal also
 * clears the key, and LogOut also resets the failure kind.
 */
#include "account/account.h"

#include <openssl/evp.h>

std::string Account::key() const { return WideToUtf8(typedKey.Get()); }

bool Account::HasKey() const { return !typedKey.Get().empty(); }

void Account::SetKey(WideString typed) { typedKey.Set(std::move(typed)); }

std::string Account::KeyTag(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A digest that cannot be made yields an empty tag, the same as having no key.
  if (EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (unsigned int i = 0; i < size; ++i) {
    // Each byte becomes two lowercase digits, high nibble first: 0xA7 gives "a7", so SHA-256's 32
    // bytes make 64 characters.
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0x0F];
  }
  return tag;
}

std::string Account::HeldKeyTag() const {
  const std::string held = key();
  return held.empty() ? std::string() : KeyTag(held);
}

void Account::LoginStarted() {
  loggedIn = false;
  loginPending = true;
}

void Account::LoginAccepted() {
  loggedIn = true;
  loginPending = false;
}

void Account::LoginFailed(LoginFailureKind why) {
  loginFailure = why;
  typedKey.Clear();
  loggedIn = false;
  loginPending = false;
}

void Account::KeyRefused() {
  loggedIn = false;
  loginPending = false;
  typedKey.Clear();
}

void Account::LogOut() {
  // KeyRefused does the clearing; only the reset failure kind keeps the login window from showing
  // an earlier failure's text.
  KeyRefused();
  loginFailure = LoginFailureNone;
}
