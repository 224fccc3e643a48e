#pragma once
// The account the program records for: the key the user typed (取得キー), its tag, and where its
// check with the service stands. This class is the one owner of them: the configuration and the
// login window put a key here, the main loop starts the check, the login's reply and a "key_fail"
// from the service end it, and the tracker, the kept records, the history and the windows read it.
//
// Its state keeps the names it had as fields of DataHandler, the program's shared state object
// (core/data_handler.h), before the account had an owner: `key`, `logged_in`, `login_pending`,
// `login_failure`.
//
// The key is read and written under its own lock (the configuration and the windows copy it); the
// login's state is main thread only.

#include <cstdint>
#include <string>

#include "core/guarded_text.h"

// Why the last login failed; selects the login window's failure text.
enum LoginFailureKind : std::int32_t {
  LoginFailureNone = 0,
  LoginFailureKeyRejected = 1,
  LoginFailureOther = 2,
  LoginFailureNoKey = 3,
};

class Account {
 public:
  Account() = default;
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // The key as UTF-8, as every message carries it; empty without one.
  std::string key() const;
  bool HasKey() const;
  // The key as typed (the login window, the configuration at start-up). An empty text leaves the
  // program without a key: the login window comes back.
  void SetKey(WideString typed);

  // What the outbox and the history keep in place of a key: the hex SHA-256 of its bytes.
  static std::string KeyTag(const std::string& key);
  // The held key's tag; empty without a key.
  std::string HeldKeyTag() const;

  // The login cycle. With a key and neither flag set, the main loop puts the key to the service.
  bool logged_in() const { return loggedIn; }
  bool login_pending() const { return loginPending; }
  LoginFailureKind login_failure() const { return loginFailure; }
  // The key's "keycheck" has been handed over; until its reply has been handled no other starts.
  void LoginStarted();
  // The service accepted the key. An earlier failure's kind stays for the login window.
  void LoginAccepted();
  // The check failed (`why`): the key is cleared, so the login window comes back and says why.
  void LoginFailed(LoginFailureKind why);
  // The service refused the held key in a reply to a record ("key_fail"): logged out and the key
  // cleared, and the next key typed starts a login of its own.
  void KeyRefused();
  // The player gives the key up ("取得キーを変更…"): logged out and the key cleared, as at a first
  // start, so the login window comes back without an earlier failure's text. A check of that key
  // still on its way is read for that key only (the tracker compares it with the key held then).
  void LogOut();

 private:
  GuardedText typedKey;
  bool loggedIn = false;
  bool loginPending = false;
  LoginFailureKind loginFailure = LoginFailureNone;
};
