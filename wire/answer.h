#pragma once
// What the service's reply says about the message it answers, read by the rules of the message's
// kind (each kind's home says which).

#include <string>

#include "wire/reply.h"

struct Answer {
  enum Outcome {
    NoReply,   // the attempt brought no usable reply
    Accepted,  // the service took the message
    Unnamed,   // "new_session" answered "ok" with an empty name: it names no session
    Refused,   // anything else
  };
  Outcome outcome = NoReply;
  std::string name;  // Accepted "new_session": the session's name
  std::string code;  // Refused: the service's error code; empty when it gave none that is text
};

// The refusal a reply is: its "msg" as the code; none when the service said "ok" and the message's
// kind needs more than that.
inline Answer RefusalOf(const Reply& reply) {
  Answer answer;
  answer.outcome = Answer::Refused;
  if (reply.kind != Reply::Ok) answer.code = reply.msg;
  return answer;
}
