#pragma once
// The login: the reply to "keycheck", which tells whether the service accepts the stored key.

#include <cstdint>

#include "transport/net_msg.h"

class Account;
class DataHandler;

// Raised inside LoginCallback to bring its failure paths to one handler.
enum class LoginException : std::int32_t {
  KeyRejected = 0,  // the service answered "err"
  Failure = 1,      // any other answer, or one that cannot be read
};

// How a keycheck attempt ended, for the callers that keep records under the key.
enum class KeycheckOutcome {
  NoReply,      // sent again
  Accepted,     // "ok"
  KeyRejected,  // "err": the service refuses this very key
  Failed,       // any other answer: says nothing about the key
};

// Callback of the "keycheck" message. No reply: another attempt at once, the status line says the
// service is not reached. "ok": the account is logged in. Anything else: the account's key is
// cleared (the login window comes back) and its `login_failure` says why.
KeycheckOutcome LoginCallback(NetMsg* message, DataHandler* app, Account* account);
