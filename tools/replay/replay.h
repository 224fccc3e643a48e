#pragma once
// Plays a game recording through the program's own tracker: the recorded bytes answer its reads,
// its pause before a new session's second reading takes no time, and every message it hands over
// is answered "ok" at once, the way the local service answers, "new_session" with a fixed session
// name. Each message is printed as one JSON line, in the order the tracker handed them over.

#include <ostream>
#include <string>

#include "transport/net_msg.h"

// What stands for the account key and for the session's name in the replay's messages.
inline constexpr char kReplayKey[] = "REPLAY-KEY";
inline constexpr char kReplaySession[] = "REPLAY-SESSION";

// True when the whole recording was played. Otherwise `error` says what is wrong at which byte of
// the file, after the messages made from everything before it have been printed.
bool ReplayRecording(const std::string& bytes, std::ostream& out, std::string& error);

// A message as the replay prints it: {"type":...,"form":{...}} for form fields (with "form_hex"
// beside for values that are not UTF-8) or {"type":...,"json":{...}} for a JSON body.
std::string MessageLine(const NetMsg& message);
