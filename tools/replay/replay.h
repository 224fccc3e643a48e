#pragma once
// Plays a game recording through the program's own tracker: the recorded bytes answer its reads,
// its pause before a new session's second reading takes no time, and every message it hands over
// is answered "ok" by the program's own network handler as soon as it is on the wire, the way the
// local service answers, "new_session" with a fixed session name. Each message is printed as one JSON
// line, in the order it went on the wire: the ordered records in the order the tracker handed them
// over, a report as soon as it was handed over.

#include <ostream>
#include <string>

#include "transport/request_carrier.h"

// What stands for the account key and for the session's name in the replay's messages.
inline constexpr char kReplayKey[] = "REPLAY-KEY";
inline constexpr char kReplaySession[] = "REPLAY-SESSION";

// True when the whole recording was played. Otherwise `error` says what is wrong at which byte of
// the file, after the messages made from everything before it have been printed.
bool ReplayRecording(const std::string& bytes, std::ostream& out, std::string& error);

// A message's request as the replay prints it: {"type":...,"form":{...}} for form fields (with
// "form_hex" beside for values that are not UTF-8) or {"type":...,"json":{...}} for a JSON body.
std::string MessageLine(const ServiceRequest& request);
