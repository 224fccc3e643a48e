#pragma once
// What became of a kept record ("new_session", "stop", "end"): one event per step of its life, told
// by OrderedRecords on the main thread to whoever listens (the tracker reacts to the service's
// answer; a journal of runs can count them). Each record is made or restored once and then meets
// exactly one end: accepted, refused or dropped. One that waits (no usable reply yet, its key not
// accepted yet, stepped aside for another key) has no event until then, and the records still kept
// when the program ends are restored, under their key, at a later start.

#include <cstdint>
#include <functional>
#include <string>

#include "wire/record_kind.h"

struct NetMsg;

struct RecordEvent {
  enum class Kind {
    Made,      // handed over by the tracker; kept in the outbox when there is one
    Restored,  // kept from an earlier run, handed over again when its key is put to the service
    Accepted,  // the service accepted it; for a "new_session", `sessionName` is the name it gave
    Refused,   // the service refused it: `code`
    Dropped,   // given up without an answer of its own: `why`
  };
  enum class Why {
    None,
    KeyRefused,      // the service refused the key it was made under
    SessionRefused,  // the service refused its session's "new_session"
    Unbuildable,     // its request cannot be built (text that is not UTF-8)
    OtherKeyExpired, // kept for another key longer than the outbox keeps such records
  };

  Kind kind = Kind::Made;
  RecordKind record = RecordKind::NewSession;  // a kept kind: new_session, stop or end
  std::uint64_t session = 0;  // the tracker's serial of its session; restored sessions have their own
  // The session's reference in the outbox, the same in every run until its last record is gone; 0
  // when the record is not kept there (no outbox, or one that failed).
  std::int64_t keptAs = 0;
  std::string sessionName;  // the service's name of the session; empty while unknown
  // The key the record was made under: a refusal of that key ("key_fail") is a refusal of it, not of
  // whichever key is held when the reply is read.
  std::string key;
  std::string code;         // Refused: the service's error code; empty when it gave none that is text
  Why why = Why::None;      // Dropped
  // Refused "new_session": the records of its session that are dropped with it (each has its own
  // Dropped event when its turn comes).
  int droppedBehind = 0;
  // Made: the message as made (a journal reads what the run is from its "new_session"); Accepted
  // and Refused: the message with the reply, for a log entry. Valid during the event only.
  NetMsg* message = nullptr;
};

using RecordListener = std::function<void(const RecordEvent&)>;
