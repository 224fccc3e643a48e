#pragma once
// A restart in the middle of a run goes on with that run. When the program stops while the player
// drives (a crash, an update, a player who closed it by mistake) and is started again while the game
// is still in that run, the tracker continues the session it was recording instead of opening a new
// one: no "new_session", the next records under that session's name, "info" under it, one "end" when
// the run ends. The service sees one session, without the records of the stations passed while the
// program was not running; the history shows one run, marked as continued.
//
// The rule (MayContinue): the newest run of the held key in the journal has no "end" and was not
// refused, its last record is less than 6 hours old, and the game shows the same line and train at
// a station index at or after that of the run's last record. The tracker asks only at the first
// scenario it finds loaded in this start, before it has seen the game's menu: a game that was
// closed and started again passes through its menu, which ends the session as before.
//
// Main thread only.

#include <cstdint>
#include <string>

#include "tracking/run_journal.h"

class OrderedRecords;
class RunHistoryListener;
struct SessionState;

// How long after its last record a run may still be continued.
inline constexpr std::int64_t kContinuableSeconds = 6 * 60 * 60;

// The rule for the journal's newest run of the key and the game's line number, train number and
// station index, at `now` (seconds since 1970 UTC).
bool MayContinue(const RunEntry& run, std::int32_t line, const std::string& train, std::int32_t station,
                 std::int64_t now);

class RunContinuation {
 public:
  // Seconds since 1970 UTC.
  using Clock = RunJournal::Clock;

  // Nothing is owned; both outlive this object.
  RunContinuation(RunJournal& journal, RunHistoryListener& history, Clock clock = RunJournal::SystemSeconds);

  // The tracker opens session `serial` under `key` for the game's line `line` and the train and
  // station index in `session`. True when it continues the key's last run instead: `records` go on
  // with that run's session (OrderedRecords::Continue), the journal shows the run driven again, and
  // `session` takes its name (empty while the service has not given it; its kept "new_session"
  // brings it) and starts its figures as after the run's last stop record. False, with nothing
  // changed, when a new session is to be opened.
  bool Continue(OrderedRecords& records, std::uint64_t serial, const std::string& key, std::int32_t line,
                SessionState& session);

 private:
  RunJournal& journal;
  RunHistoryListener& history;
  Clock clock;
};
