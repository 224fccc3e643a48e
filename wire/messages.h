#pragma once
// The bodies of the messages sent to the service: four URL-encoded forms ("keycheck",
// "new_session", "info", "end") and the JSON stop record ("stop"). Values are texts even where they
// stand for numbers; every message carries the account key as UTF-8.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "wire/form_fields.h"
#include "wire/stop_figures.h"

// Hour, minute and second in decimal without leading zeros, joined by ":" (9, 5, 3 give "9:5:3").
std::string ToTimeText(const TimeOfDay& time);

FormFields KeycheckFields(const std::string& key);
FormFields NewSessionFields(const std::string& key, const std::string& version, std::int32_t line,
                            const std::string& trainNum, std::int32_t lastStation);
// "dist" is written with six decimals, as "%f" writes it.
FormFields InfoFields(const std::string& key, const std::string& session, std::int32_t lastStation, double dist);
FormFields EndFields(const std::string& key, const std::string& session);

// The stop record of one approach. "stopgraph" is left out when it cannot be built; the rest of the
// record still goes.
nlohmann::json StopRecord(const std::string& key, const StopFigures& figures);
