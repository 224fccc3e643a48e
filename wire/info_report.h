#pragma once
// "info": the progress report, sent unordered every few polls while a named session is driven, and
// never kept. A lost report is not sent again (the next one carries newer figures). Accepted with
// "ok" and a text "msg"; an "ok" without one, and any other answer, refuses it.

#include <cstdint>
#include <string>

#include "wire/answer.h"
#include "wire/form_fields.h"

// "dist", "key", "last_station", "session", "type". "dist" is written with six decimals, as "%f"
// writes it.
FormFields InfoFields(const std::string& key, const std::string& session, std::int32_t lastStation, double dist);

Answer ReadInfoAnswer(const Reply& reply);
