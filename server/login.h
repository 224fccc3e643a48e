#pragma once
// The login: the reply to "keycheck", which tells whether the service accepts the stored key.

#include <cstdint>

#include "server/net_msg.h"

class DataHandler;

// Raised inside LoginCallback to bring its failure paths to one handler.
enum class LoginException : std::int32_t {
  KeyRejected = 0,  // the service answered "err"
  Failure = 1,      // any other answer, or one that cannot be read
};

// Callback of the "keycheck" message. No reply: another attempt at once, the status line says the
// service is not reached. "ok": logged in. Anything else: the key is cleared (the login window comes
// back) and `login_failure` says why.
void LoginCallback(NetMsg* message, DataHandler* app);
