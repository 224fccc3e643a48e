#pragma once
// "keycheck": the login's check of the stored key, sent unordered when the main loop logs in and
// never kept. The service answers "ok" to a key it accepts and "err" to one it refuses; any other
// answer says nothing about the key.

#include <string>

#include <nlohmann/json.hpp>

#include "wire/form_fields.h"

// "key", "type".
FormFields KeycheckFields(const std::string& key);

enum class KeycheckAnswer {
  NoReply,      // the attempt brought no usable reply
  Accepted,     // "status" "ok"
  KeyRejected,  // "status" "err": the service refuses this very key
  NoStatus,     // not an object, or one without "status": not the service's answer
  Failed,       // another "status": says nothing about the key
};

// `reply` is the usable reply of the attempt, null when it brought none. Never throws.
KeycheckAnswer ReadKeycheckAnswer(const nlohmann::json* reply);
