#include "tracking/run_continuation.h"

#include <optional>

#include "account/account.h"
#include "tracking/ordered_records.h"
#include "tracking/run_history_listener.h"
#include "tracking/session_state.h"
#include "tracking/stop_evaluation.h"

bool MayContinue(const RunEntry& run, std::int32_t line, const std::string& train, std::int32_t station,
                 std::int64_t now) {
  // A refused run is over for the service; an upgraded file's runs have no line number and a last
  // record long past.
  if (run.ended || !run.refusal.empty() || run.lineNumber == 0) return false;
  // A clock set back makes the age negative: the run is then taken as recent, which the line, the
  // train and the station still have to confirm.
  if (now - run.lastRecordSeconds >= kContinuableSeconds) return false;
  return run.lineNumber == line && run.train == train && station >= run.lastStation;
}

RunContinuation::RunContinuation(RunJournal& journal, RunHistoryListener& history, Clock clock)
    : journal(journal), history(history), clock(std::move(clock)) {}

bool RunContinuation::Continue(OrderedRecords& records, std::uint64_t serial, const std::string& key,
                               std::int32_t line, SessionState& session) {
  const std::optional<RunEntry> last = journal.LastRunOf(Account::KeyTag(key));
  if (!last || !MayContinue(*last, line, session.trainNum, session.stationIndex, clock())) return false;
  const std::optional<std::int64_t> keptAs = records.Continue(serial, key, last->session, last->sessionName);
  if (!keptAs) return false;
  session.sessionId = records.NameOf(serial);
  if (last->stops > 0) StartNextEvaluation(session);
  history.Continued(serial, last->id, *keptAs);
  return true;
}
