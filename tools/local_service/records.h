#pragma once
// What the local service keeps of each request, and the one-line-per-message summary of a run.
//
// The record file holds one JSON object per line. A request record:
//   {"n":3,"t":12.345,"conn":51234,"method":"POST","path":"/api/apisend","headers":[["Host","..."],...],
//    "content_type":"...","raw":"<body as received>","form":{...} or "json":{...},"type":"stop",
//    "reply":{"status":200,"body":"..."},"fault":"<rule>","notes":["..."]}
// "form" holds the URL-decoded fields, "json" the parsed JSON body ("json_error" when it does not
// parse). Bytes that are not UTF-8 (a train number may hold any byte) are kept exactly in a twin
// member ending in "_hex" ("raw_hex", "form_hex": {name: hex}), beside a readable copy.
// Event records mark what the service itself did: {"event":"started"|"refuse_start"|"refuse_end"|"stopped","t":...}.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace local_service {

bool IsValidUtf8(const std::string& bytes);
std::string ToHex(const std::string& bytes);

// application/x-www-form-urlencoded: fields in body order, '+' and %XX decoded. A malformed escape
// is kept as written and noted.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body, std::vector<std::string>& notes);

// Stores `bytes` under `name`: as a string when it is UTF-8, else as a readable copy plus name + "_hex".
void PutBytes(nlohmann::json& object, const std::string& name, const std::string& bytes);

// The exact bytes of a form field of a request record ("" when absent), undoing PutBytes.
std::string FormField(const nlohmann::json& record, const std::string& name);

// One line per record, in file order: requests as "#  n  +t.tts type  members -> reply [marks]",
// service events as "--- ..." lines. Keys are never printed, only told apart (key#1, key#2, ...);
// session identifiers are shown by the order the service issued them (S1, S2, ...).
std::vector<std::string> SummaryLines(const std::vector<nlohmann::json>& records);

// Reads a record file; false with a reason on failure.
bool ReadRecords(const std::string& path, std::vector<nlohmann::json>& records, std::string& error);

// A small HTML page: the summary and, for every stop record, its stop graph drawn as SVG.
std::string SummaryPage(const std::vector<nlohmann::json>& records);

}  // namespace local_service
