#pragma once
// One message for the service: its form fields or JSON body, its completion callback and, after a
// usable exchange, the parsed reply. Produced on the heap and owned by the NetworkHandler from Send
// on. Main thread only: the sender thread sees a request built from it, never the message.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/form_fields.h"

class DataHandler;
struct NetMsg;

// Called by Pump on the main thread once an attempt is over. Leaving `done` set completes the
// message; clearing it asks for another attempt.
using ReplyCallback = std::function<void(NetMsg*, DataHandler*)>;

// What the producer says when an ordered message's turn comes: send it now, keep it waiting (its
// turn stays, nothing behind it goes), or complete it without sending (its callback does not run).
enum class TurnDecision { Send, Hold, Drop };
using TurnHook = std::function<TurnDecision(NetMsg&)>;

struct NetMsg {
  NetMsg(FormFields fields, ReplyCallback completion) : params(std::move(fields)), callback(std::move(completion)) {}
  NetMsg(const NetMsg&) = delete;
  NetMsg& operator=(const NetMsg&) = delete;

  FormFields params;
  ReplyCallback callback;
  std::unique_ptr<nlohmann::json> body;   // sent instead of params when present
  std::unique_ptr<nlohmann::json> reply;  // the reply of the last usable exchange
  bool done = false;                      // the attempt is over ("pro" in the dump)
  bool replied = false;                   // `reply` holds a usable reply ("final")
  std::int32_t sequence = -1;             // place in the ordered stream; -1 unordered ("que")
  bool released = false;                  // Pump has given this ordered message its turn
  // Run by Pump each time it is about to give this ordered message its turn; it may still change
  // the message, whose request is built after it. Empty: always sent.
  TurnHook onTurn;
  bool dropped = false;  // completed without being sent, by the turn hook (its callback does not run)
  // The last attempt ended without a usable reply, so the next one waits for the retry backoff.
  bool lastAttemptFailed = false;
  // Why the request could not be built (a JSON body that cannot be written); empty when it could.
  // Such a message can never be sent: Pump completes it after its callback, whatever that asks.
  std::string buildFailure;

  // The reply of the last usable exchange; null when there has been none.
  const nlohmann::json* usableReply() const { return replied ? reply.get() : nullptr; }
};

// The REC section of a log entry: "pro: {}, final: {}", "que: {}", then "| {}: {}" per reply member
// (never "key"). Throws nlohmann's type error when a reply member is not a string. A reply that is not
// an object has no members to list.
std::vector<std::string> DumpLines(const NetMsg& message);

// The message's "type": the member of its JSON body, else its form field; "(untyped)" without one.
std::string TypeOf(const NetMsg& message);
