#pragma once
// Reading the service's reply to a message. A usable reply is a JSON object with a member "status"
// ("ok" when the service accepted the message) and usually "msg": the new session's identifier after
// an accepted "new_session", the error code after a refusal.

#include <string>

#include <nlohmann/json.hpp>

// True when the reply is an object whose member "status" is the string "ok".
bool IsStatusOk(const nlohmann::json& reply);

struct Reply {
  enum Kind {
    NoReply,  // the attempt brought no usable reply (no connection, another HTTP status, no JSON)
    Ok,       // "status" is "ok"
    Refused,  // anything else: another "status", none at all, or a reply that is not an object
  };
  Kind kind = NoReply;
  bool hasMsg = false;     // the reply has a member "msg", of any type
  bool msgIsText = false;  // ... and it is a string
  // "msg" when it is a string, else empty. For a refusal this is the error code: an empty one when
  // "msg" is missing or not a string.
  std::string msg;
};

// Reads a reply: `reply` is the usable reply of the last exchange, null when it brought none. Never
// throws.
Reply ParseReply(const nlohmann::json* reply);
