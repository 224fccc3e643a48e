#pragma once
// Writes what became of each kept record into the journal of runs: the record events the tracker's
// kept records tell on the main thread become the journal's steps of a run.

#include <cstdint>
#include <map>

#include "tracking/record_event.h"
#include "tracking/run_journal.h"

class Account;

class RunHistoryListener {
 public:
  // `account` holds the key a new run is made under; only its tag reaches the journal. Neither is
  // owned.
  RunHistoryListener(RunJournal& journal, const Account& account) : journal(journal), account(account) {}

  // Never throws.
  void Hear(const RecordEvent& event);
  // The tracker's session `serial` is no longer driven (GameHandler::onRunOver).
  void RunOver(std::uint64_t serial);
  // The tracker's session `serial` continues the journal's run `run`, its records kept as `keptAs`
  // (tracking/run_continuation.h).
  void Continued(std::uint64_t serial, std::int64_t run, std::int64_t keptAs);

 private:
  void Record(const RecordEvent& event);
  // The journal's reference of the event's run: the outbox's reference of its session, which
  // stays the same across restarts, or, for a session the outbox does not keep, one below zero
  // from the tracker's serial (the journal reads such a run back as one whose waiting records
  // lived in memory only).
  std::int64_t RunOf(const RecordEvent& event);

  RunJournal& journal;
  const Account& account;
  std::map<std::uint64_t, std::int64_t> runs;  // by the tracker's serial of the session
};
