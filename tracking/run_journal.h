#pragma once
// The journal of runs: one entry per driving session, telling the player which runs were recorded,
// which of their records wait to be sent, and which the service refused or were dropped, and why.
// It follows each kept record's fate as it happens and survives restarts. It also keeps what a restart
// of the program in the middle of a run needs to continue that run (tracking/run_continuation.h):
// the line and train, the station index and time of its last record, and whether its "end" was made.
//
// It is kept in its own SQLite file beside the outbox ("history.db"), so that an outbox that is
// locked or set aside leaves it alone. It holds no key, only the key's tag as the outbox keeps it,
// so that a run waiting for another account's key can say so without naming it.
//
// The history is a view, never a condition of tracking or sending: a file that cannot be opened or
// written costs only the history (one log entry; a damaged file is set aside as
// "history.db.broken-YYYYMMDD-HHMMSS" and a new one takes its place). The entries live in memory as
// well, so the window reads them without touching the disk.
//
// Kept: the newest 500 runs, none older than 180 days; a run that still has records waiting is kept
// whatever its age. Read at the start: at most the newest 2,000 entries and 16 MiB of their texts
// (see kMaxRunsRead); older ones stay in the file unread. With each run, the figures of its stops,
// and the approach graphs of the newest runs' stops (tracking/run_stops.h).
//
// Texts read back that are not UTF-8 (the file can be written by any program of the user) are
// shown with U+FFFD in place of each stray byte, converted once as they are read.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tracking/run_stops.h"
#include "wire/record_kind.h"
#include "wire/stop_figures.h"

struct sqlite3;

// Why records of a run were dropped without the service having refused them one by one.
enum class DropReason {
  KeyRefused,      // the service refused the key they were made under
  SessionRefused,  // the service refused their session's "new_session"
  CannotBeBuilt,   // the record could not be made into a request
  OtherKeyExpired, // kept for another key longer than the outbox keeps such records, then pruned
};

// One run as the journal keeps it. Counts are of the run's records ("new_session", "stop", "end"):
// made = accepted + waiting + dropped + unknown. A record counts as accepted only when its
// acceptance was heard; one that left the outbox without an acceptance or a drop the journal heard
// (the program ended between the two, the outbox was deleted or damaged, the records lived in memory
// only) is unknown: it may or may not have reached the service.
struct RunEntry {
  std::int64_t id = 0;             // the journal's own number, rising with each run
  std::int64_t session = 0;        // the outbox's reference of the session; 0 once another run has it
  std::int64_t startedSeconds = 0; // seconds since 1970 UTC
  std::string startedText;         // local date and time, "2026/12/16 22:41"
  std::string line;                // the line's name (UTF-8)
  std::string train;               // the train number
  std::string sessionName;         // the service's name of the session; empty until known
  std::string keyTag;              // the tag of the key the run was made under
  std::int64_t stops = 0;
  std::int64_t made = 0;
  std::int64_t accepted = 0;
  std::int64_t waiting = 0;
  std::int64_t dropped = 0;
  std::int64_t unknown = 0;
  std::int32_t lineNumber = 0;     // the service's number of the line; 0 when not known
  std::int32_t lastStation = -1;   // the station index of its last record ("new_session" or "stop"); -1 none
  std::int64_t lastRecordSeconds = 0;  // when its last record was made, seconds since 1970 UTC
  bool ended = false;              // its "end" has been made
  bool continued = false;          // a later start of the program continued it (a restart mid-run)
  bool driving = false;            // the run is being driven by this program now
  std::string refusal;             // the text the user saw when the service refused the session or a record
  std::optional<DropReason> dropReason;  // the latest reason records were dropped
};

class RunJournal {
 public:
  // Seconds since 1970 UTC.
  using Clock = std::function<std::int64_t()>;
  // "2026/12/16 22:41" for a moment given in seconds since 1970 UTC, in local time.
  using LocalText = std::function<std::string(std::int64_t)>;

  static constexpr std::size_t kMaxRuns = 500;
  static constexpr std::int64_t kMaxAgeSeconds = 180 * 24 * 60 * 60;
  // What Open reads at most. The journal writes 500 runs and those still waiting, a few hundred
  // bytes each; a file with far more is not ours, and reading it whole could exhaust memory (every
  // text may be up to 64 KiB). Four times the runs kept leaves room for runs that wait long, and
  // 16 MiB of texts is some eighty times a full journal of ours.
  static constexpr std::size_t kMaxRunsRead = 2000;
  static constexpr std::size_t kMaxTextBytesRead = 16 * 1024 * 1024;

  explicit RunJournal(std::filesystem::path file = "history.db", Clock clock = SystemSeconds,
                      LocalText localText = LocalDateText);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Opens or creates the file and reads its runs. Runs of an earlier start are no longer driven;
  // the records of one that was kept in memory only (no outbox) are unknown from now on. A file of
  // the previous version is brought up to this one in place. False when the history is kept in
  // memory only (after its one log entry). Never throws.
  bool Open();

  // The events of a run's records, by the outbox's reference of its session.
  // `line` is the line's name, `lineNumber` the service's number of it.
  void Started(std::int64_t session, const std::string& line, const std::string& train, const std::string& keyTag,
               std::int32_t lineNumber = 0);
  // `station`: the station index the record carries ("new_session" and "stop"), none for "end".
  void Made(std::int64_t session, RecordKind kind, std::optional<std::int32_t> station = std::nullopt);
  // A stop record made, with the figures it was made from: counted as Made(session, Stop, its
  // station), and its figures and graph kept with the run.
  void Made(std::int64_t session, const StopFigures& stop);
  void Named(std::int64_t session, const std::string& name);
  void Accepted(std::int64_t session);
  // The service refused a record of the run (or its key, or its session); `text` is what the user saw.
  void Refused(std::int64_t session, const std::string& text);
  void Dropped(std::int64_t session, DropReason reason);
  // The run is no longer driven (its session ended, or another began).
  void Ended(std::int64_t session);
  // At the start: how many records of each session wait in the outbox. A run that counts more
  // waiting records than the outbox holds lost them without the journal hearing why (a crash
  // between a record's removal and this journal's update, an outbox deleted or damaged): they are
  // unknown. Nothing is counted as accepted here.
  void Reconcile(const std::map<std::int64_t, std::int64_t>& waitingBySession);

  // The run `id` goes on, driven again by this start, its records from now on kept as `session` (the
  // outbox's reference, which may be a new one). It shows as continued.
  void Continued(std::int64_t id, std::int64_t session);

  // Newest first.
  std::vector<RunEntry> Runs() const;
  // The newest run made under the key with this tag, if any.
  std::optional<RunEntry> LastRunOf(const std::string& keyTag) const;
  // The run of the journal's id `id`, while it is kept.
  std::optional<RunEntry> Run(std::int64_t id) const;
  // The stops of the run of the journal's id `run`, in the order they were made.
  const std::vector<StopFigures>& Stops(std::int64_t run) const { return stops.Of(run); }
  // Records waiting, over all runs.
  std::int64_t WaitingTotal() const;

  // Called after every change (the history window refreshes itself).
  void SetListener(std::function<void()> listener) { onChange = std::move(listener); }

  static std::int64_t SystemSeconds();
  static std::string LocalDateText(std::int64_t seconds);

 private:
  RunEntry* Find(std::int64_t session);
  // Writes one run to the file (or nothing once writing has failed), then tells the listener.
  void Save(const RunEntry& run);
  void Prune();
  // Keeps the graphs of the newest runs only (RunStops::BoundGraphs).
  void BoundGraphs();
  void Changed() {
    if (onChange) onChange();
  }
  // The file failed: one log entry, the file set aside when it is damaged, memory only from now on.
  void Failed(const std::string& operation, int code, const std::string& text);
  // Renames a damaged file (not one whose place failed, `code`) out of the way, with one log entry
  // `entry` + where it went + `then`. False when it stays; `reason` then says why the rename failed
  // (empty when none was tried).
  bool SetAside(int code, const std::string& entry, const std::string& then, std::string& reason);
  void OpenFile();
  void Close();

  std::filesystem::path file;
  Clock clock;
  LocalText localText;
  sqlite3* db = nullptr;
  std::vector<RunEntry> runs;  // oldest first
  RunStops stops;
  std::int64_t nextId = 1;
  std::function<void()> onChange;
};
