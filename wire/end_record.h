#pragma once
// "end": ends a driving session when the scenario is unloaded. Kept: it goes in order, behind its
// session's records, and stays in the outbox until answered. Accepted with "ok" alone; any other
// answer refuses it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "wire/answer.h"
#include "wire/form_fields.h"

// "key", "session", "type".
FormFields EndFields(const std::string& key, const std::string& session);

Answer ReadEndAnswer(const Reply& reply);

// A kept row: the fields EndFields writes without "key", a session name of at most
// kMaxKeptTextBytes. Throws KeptRowFault.
std::optional<nlohmann::json> CheckKeptEnd(const FormFields& fields, const std::optional<std::string>& body);
