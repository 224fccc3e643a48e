#pragma once
// "new_session": opens a driving session on the service when a scenario is loaded. Kept: it goes in
// order, before its session's records, and stays in the outbox until answered.
//
// The answer names the session: accepted with the name as a non-empty text "msg". An "ok" whose
// "msg" is an empty text names nothing and is asked again (Unnamed); an "ok" whose "msg" is missing
// or not a text, and any other answer, refuses the session.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "wire/answer.h"
#include "wire/form_fields.h"

// "key", "last_station", "line", "train_num", "type", "version". The train number goes byte for
// byte (it may end in NUL bytes).
FormFields NewSessionFields(const std::string& key, const std::string& version, std::int32_t line,
                            const std::string& trainNum, std::int32_t lastStation);

Answer ReadNewSessionAnswer(const Reply& reply);

// A kept row: the fields NewSessionFields writes without "key", "line" and "last_station" whole
// numbers, a train number of at most 12 bytes, a printable version. Throws KeptRowFault.
std::optional<nlohmann::json> CheckKeptNewSession(const FormFields& fields, const std::optional<std::string>& body);
