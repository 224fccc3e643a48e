#pragma once
// "stop": the stop record of one approach, sent when the station index advances; the one kind that
// goes as a JSON document. Kept: it goes in order within its session and stays in the outbox until
// answered. The service sends "msg" with every stop reply: accepted with "ok" and a "msg" of any
// type; an "ok" without one, and any other answer, refuses it.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "wire/answer.h"
#include "wire/form_fields.h"
#include "wire/stop_figures.h"

// Hour, minute and second in decimal without leading zeros, joined by ":" (9, 5, 3 give "9:5:3"):
// how the stop record writes its times.
std::string ToTimeText(const TimeOfDay& time);
// A time as ToTimeText writes it (three whole numbers of 32 bits joined by ":"), or nothing.
std::optional<TimeOfDay> TimeOfText(const std::string& text);

// The record: "type", "key", "session", "stop_type", "dist", "station", "max_speed", "time"
// ("depart", "arrive"), "fails" ("overspeed", "kinkyu", "overrun"), "speed_limit" ("min", "max") and
// "stopgraph" (a "distance", "mascon" and "speed" per point). "stopgraph" is left out when it cannot
// be built; the rest of the record still goes.
nlohmann::json StopRecord(const std::string& key, const StopFigures& figures);

// The figures a record made by StopRecord carries, read back (the journal of runs keeps them from
// the record as it was made): "session" and "key" are not read; a "dist", "max_speed" or "overspeed"
// written as null (not a number) reads as NaN; a record without "stopgraph" has an empty graph.
// Nothing when a member is missing or not of its type.
std::optional<StopFigures> ReadStopFigures(const nlohmann::json& record);

Answer ReadStopAnswer(const Reply& reply);

// A stop record's body grows with its stop graph, which holds at most a few thousand points (one
// every 5 cm over the last metres); a kept one is at most this large.
inline constexpr std::size_t kMaxKeptStopBytes = 4 * 1024 * 1024;

// A kept row: no form fields, a body of the members StopRecord writes without "key", each of its
// type ("stopgraph" may be missing). Returns the body. Throws KeptRowFault.
std::optional<nlohmann::json> CheckKeptStop(const FormFields& fields, const std::optional<std::string>& body);
