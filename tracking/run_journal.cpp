#include "tracking/run_journal.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "core/display_text.h"
#include "core/log.h"
#include "storage/sqlite_file.h"

namespace fs = std::filesystem;
using sqlite_file::Execute;
using sqlite_file::Fault;
using sqlite_file::Statement;

namespace {

// The journal's one table, as SQLite keeps its text in the schema: the schema check compares it
// byte for byte. Each earlier version of the file lacks some of the last columns; ALTER TABLE adds
// them, and the text SQLite then keeps is exactly this one, so a new file and a brought-up one match.
constexpr char kTable[] =
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " session INTEGER NOT NULL,"  // below zero: a run whose records lived in memory only
    " started INTEGER NOT NULL,"  // seconds since 1970 UTC
    " started_text TEXT NOT NULL,"
    " line TEXT NOT NULL,"
    " train TEXT NOT NULL,"
    " session_name TEXT NOT NULL,"
    " key_tag TEXT NOT NULL,"
    " stops INTEGER NOT NULL,"
    " made INTEGER NOT NULL,"
    " accepted INTEGER NOT NULL,"
    " waiting INTEGER NOT NULL,"
    " dropped INTEGER NOT NULL,"
    " refusal TEXT NOT NULL,"
    " drop_reason INTEGER NOT NULL,"  // -1: none, else a DropReason
    " unknown INTEGER NOT NULL DEFAULT 0,"
    " line_number INTEGER NOT NULL DEFAULT 0,"   // the service's number of the line; 0 unknown
    " last_station INTEGER NOT NULL DEFAULT -1,"  // the station index of the last record; -1 none
    " last_record INTEGER NOT NULL DEFAULT 0,"    // when the last record was made, seconds since 1970 UTC
    " ended INTEGER NOT NULL DEFAULT 0,"          // 1: its "end" has been made
    " continued INTEGER NOT NULL DEFAULT 0)";     // 1: a later start of the program continued it

// The columns each version of the file added to the first one's table, oldest first, as ALTER TABLE
// takes them. A file of version N has the table without the columns of later versions.
struct AddedColumn {
  int version;
  const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {2, "unknown INTEGER NOT NULL DEFAULT 0"},
    {3, "line_number INTEGER NOT NULL DEFAULT 0"},
    {3, "last_station INTEGER NOT NULL DEFAULT -1"},
    {3, "last_record INTEGER NOT NULL DEFAULT 0"},
    {3, "ended INTEGER NOT NULL DEFAULT 0"},
    {3, "continued INTEGER NOT NULL DEFAULT 0"},
};
constexpr int kVersion = 3;  // this one

// The table of a file of `version` (1 is the first): kTable without the columns added after it.
std::string TableOfVersion(int version) {
  std::string table = kTable;
  for (const AddedColumn& column : kAddedColumns) {
    if (column.version <= version) continue;
    const std::string text = std::string(", ") + column.definition;
    table.erase(table.find(text), text.size());
  }
  return table;
}

constexpr char kSave[] =
    "INSERT OR REPLACE INTO runs (id, session, started, started_text, line, train, session_name, key_tag, stops,"
    " made, accepted, waiting, dropped, refusal, drop_reason, unknown, line_number, last_station, last_record, ended,"
    " continued) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A text of a run is short; a longer one in the file was not written here.
constexpr int kMaxValueBytes = 64 * 1024;
// Counts and numbers far from the end of 64 bits, so that a crafted file cannot make one overflow.
constexpr std::int64_t kMaxNumber = std::int64_t{1} << 53;

// The version of the file's `runs` table: 0 for a file without one, else 1 ... kVersion. The runs'
// stops (tracking/run_stops.h) are checked by their own owner.
int VersionOf(sqlite3* db) {
  Statement schema(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema");
  int found = 0;
  while (schema.Step()) {
    const std::string type = schema.Bytes(0), name = schema.Bytes(1), table = schema.Bytes(2), sql = schema.Bytes(3);
    if (RunStops::IsTable(type, name, table, sql)) continue;  // the runs' stops, beside them
    int version = 0;
    if (type == "table" && name == "runs" && table == name) {
      for (int candidate = 1; candidate <= kVersion && version == 0; ++candidate) {
        if (sql == TableOfVersion(candidate)) version = candidate;
      }
    }
    if (version == 0) throw Fault{SQLITE_CORRUPT, "the schema is not the journal's: " + type + " \"" + name + "\""};
    found = version;
  }
  return found;
}

// Brings a file of an earlier version up to this one, in place, in one commit: its runs stay as they
// were, with the added columns' defaults (none with unknown records, none ended or continued, none
// that a restart can continue: no line number, and a last record far in the past). A failure leaves
// the file as it was.
void BringUpToDate(sqlite3* db, int version) {
  sqlite_file::Transaction transaction(db);
  for (const AddedColumn& column : kAddedColumns) {
    if (column.version > version) Execute(db, (std::string("ALTER TABLE runs ADD COLUMN ") + column.definition).c_str());
  }
  if (VersionOf(db) != kVersion) throw Fault{SQLITE_CORRUPT, "the journal's table cannot be brought up to date"};
  transaction.Commit();
}

bool InRange(std::int64_t value) { return value >= 0 && value <= kMaxNumber; }

// A run read back from the file, or nothing when a value is out of its range. Its texts as read,
// with U+FFFD for each byte that is not UTF-8, so that nothing that shows them meets a stray byte
// again; `textBytes` grows by their length in the file.
std::optional<RunEntry> ReadRun(const Statement& row, std::size_t& textBytes) {
  RunEntry run;
  for (int column : {0, 1, 2, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20}) {
    if (!row.IsInteger(column)) return std::nullopt;
  }
  run.id = row.Integer(0);
  run.session = row.Integer(1);
  run.startedSeconds = row.Integer(2);
  const std::pair<int, std::string*> texts[] = {{3, &run.startedText}, {4, &run.line},   {5, &run.train},
                                                {6, &run.sessionName}, {7, &run.keyTag}, {13, &run.refusal}};
  for (const auto& [column, text] : texts) {
    const std::string bytes = row.Bytes(column);
    textBytes += bytes.size();
    *text = DisplayUtf8(bytes);
  }
  run.stops = row.Integer(8);
  run.made = row.Integer(9);
  run.accepted = row.Integer(10);
  run.waiting = row.Integer(11);
  run.dropped = row.Integer(12);
  const std::int64_t reason = row.Integer(14);
  run.unknown = row.Integer(15);
  const std::int64_t lineNumber = row.Integer(16), lastStation = row.Integer(17), ended = row.Integer(19),
                     continued = row.Integer(20);
  run.lastRecordSeconds = row.Integer(18);
  // Numbers the game and the catalogue give: a line number and a station index fit 32 bits.
  constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();
  if (lineNumber < 0 || lineNumber > kMaxInt32 || lastStation < -1 || lastStation > kMaxInt32) return std::nullopt;
  if (!InRange(run.lastRecordSeconds) || (ended != 0 && ended != 1) || (continued != 0 && continued != 1)) {
    return std::nullopt;
  }
  run.lineNumber = static_cast<std::int32_t>(lineNumber);
  run.lastStation = static_cast<std::int32_t>(lastStation);
  run.ended = ended == 1;
  run.continued = continued == 1;
  if (run.session < -kMaxNumber) return std::nullopt;
  for (std::int64_t value : {run.id, run.stops, run.made, run.accepted, run.waiting, run.dropped, run.unknown}) {
    if (!InRange(value)) return std::nullopt;
  }
  if (run.session > kMaxNumber) return std::nullopt;
  if (run.id == 0 || run.accepted + run.waiting + run.dropped + run.unknown != run.made) return std::nullopt;
  if (reason < -1 || reason > static_cast<std::int64_t>(DropReason::OtherKeyExpired)) return std::nullopt;
  if (reason >= 0) run.dropReason = static_cast<DropReason>(reason);
  return run;
}

}  // namespace

std::int64_t RunJournal::SystemSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string RunJournal::LocalDateText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&time);  // main thread only, as the journal
  if (local == nullptr) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M", local);
  return text;
}

RunJournal::RunJournal(fs::path file, Clock clock, LocalText localText)
    : file(std::move(file)), clock(std::move(clock)), localText(std::move(localText)) {}

RunJournal::~RunJournal() { Close(); }

void RunJournal::Close() {
  sqlite3_close_v2(db);
  db = nullptr;
}

void RunJournal::OpenFile() {
  // A history entry lost to a power cut costs little; a commit that waits for the disk at every
  // record would cost the main thread at every stop.
  sqlite_file::OpenForWriting(file, db, kMaxValueBytes, sqlite_file::Durability::Normal);
  const int version = VersionOf(db);
  if (version == 0) {
    Execute(db, kTable);
  } else if (version < kVersion) {
    BringUpToDate(db, version);
  }
  RunStops::CreateIfMissing(db);

  runs.clear();
  std::size_t skipped = 0;
  std::size_t examined = 0;  // read, or left out for a value out of its range
  std::size_t textBytes = 0;
  bool bounded = false;
  // Newest first, so that a bound leaves out the oldest.
  Statement select(db,
                   "SELECT id, session, started, started_text, line, train, session_name, key_tag, stops, made,"
                   " accepted, waiting, dropped, refusal, drop_reason, unknown, line_number, last_station, last_record, ended,"
                   " continued FROM runs ORDER BY id DESC");
  while (select.Step()) {
    if (examined >= kMaxRunsRead || textBytes >= kMaxTextBytesRead) {
      bounded = true;
      break;
    }
    ++examined;
    if (std::optional<RunEntry> run = ReadRun(select, textBytes)) {
      runs.push_back(std::move(*run));
    } else {
      ++skipped;
    }
  }
  std::reverse(runs.begin(), runs.end());
  std::set<std::int64_t> runIds;
  for (const RunEntry& run : runs) runIds.insert(run.id);
  std::size_t stopsSkipped = 0;
  bool stopsBounded = false;
  stops.Read(db, runIds, stopsSkipped, stopsBounded);
  // Past every entry in the file, also those left out, so that none is written over.
  Statement highest(db, "SELECT MAX(id) FROM runs WHERE id BETWEEN 1 AND ?");
  highest.Bind(kMaxNumber).Step();
  nextId = highest.Integer(0) + 1;
  if (skipped != 0) {
    WriteLog(LogError, "History: " + std::to_string(skipped) + " entries of " + file.filename().string() +
                           " hold values this program does not write and are left out");
  }
  if (stopsSkipped != 0 || stopsBounded) {
    WriteLog(LogError, "History: " + std::to_string(stopsSkipped) + " stops of " + file.filename().string() +
                           " hold values this program does not write and are left out" +
                           (stopsBounded ? "; only the newest stops within the bound are read (at most " +
                                               std::to_string(RunStops::kMaxStopsRead) + " stops and " +
                                               std::to_string(RunStops::kMaxGraphBytesRead / (1024 * 1024)) +
                                               " MiB of graphs)"
                                         : std::string()));
  }
  if (bounded) {
    WriteLog(LogError, "History: " + file.filename().string() + " holds more than this program writes; only its newest " +
                           std::to_string(examined) + " entries are read (at most " +
                           std::to_string(kMaxRunsRead) + " entries and " +
                           std::to_string(kMaxTextBytesRead / (1024 * 1024)) +
                           " MiB of text), the older ones stay in the file unread");
  }
  // A run kept in memory only, of an earlier start: its records that waited went with that start.
  for (RunEntry& run : runs) {
    if (run.session >= 0) continue;
    run.session = 0;
    run.unknown += run.waiting;
    run.waiting = 0;
    Save(run);
  }
  Prune();
  BoundGraphs();
}

bool RunJournal::Open() {
  if (db != nullptr) return true;
  try {
    try {
      OpenFile();
      return true;
    } catch (const Fault& fault) {
      Close();
      runs.clear();
      stops.Clear();
      std::string reason;
      if (!SetAside(fault.code, "History Open: " + fault.text, " and a new history begins", reason)) {
        WriteLog(LogError, "History Open: " + fault.text +
                               (reason.empty() ? "" : "; the file cannot be set aside (" + reason + ")") +
                               "; the history is kept in memory only");
        return false;
      }
    }
    try {
      OpenFile();
      return true;
    } catch (const Fault& again) {
      Close();
      WriteLog(LogError, "History Open: " + again.text + "; the history is kept in memory only");
      return false;
    }
  } catch (const std::exception& error) {
    // Memory that ran out, or anything else the file brought: the file stays as it is.
    Close();
    runs.clear();
    stops.Clear();
    nextId = 1;
    WriteLog(LogError, std::string("History Open: ") + error.what() + "; the history is kept in memory only");
    return false;
  }
}

bool RunJournal::SetAside(int code, const std::string& entry, const std::string& then, std::string& reason) {
  std::error_code error;
  if (sqlite_file::IsPlaceFailure(code) || !fs::is_regular_file(file, error)) return false;
  const fs::path aside = sqlite_file::SetAsideName(file, clock());
  if (!sqlite_file::RenameWithSideFiles(file, aside, reason)) return false;
  WriteLog(LogError, entry + "; the file is set aside as " + aside.filename().string() + then);
  return true;
}

RunEntry* RunJournal::Find(std::int64_t session) {
  if (session == 0) return nullptr;
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (run->session == session) return &*run;
  }
  return nullptr;
}

void RunJournal::Save(const RunEntry& run) {
  if (db != nullptr) {
    try {
      Statement save(db, kSave);
      save.Bind(run.id).Bind(run.session).Bind(run.startedSeconds).Bind(run.startedText).Bind(run.line).Bind(run.train);
      save.Bind(run.sessionName).Bind(run.keyTag).Bind(run.stops).Bind(run.made).Bind(run.accepted).Bind(run.waiting);
      save.Bind(run.dropped).Bind(run.refusal).Bind(run.dropReason ? static_cast<std::int64_t>(*run.dropReason) : -1);
      save.Bind(run.unknown).Bind(std::int64_t{run.lineNumber}).Bind(std::int64_t{run.lastStation});
      save.Bind(run.lastRecordSeconds).Bind(std::int64_t{run.ended}).Bind(std::int64_t{run.continued});
      save.Run();
    } catch (const Fault& fault) {
      Failed("Save", fault.code, fault.text);
    }
  }
  Changed();
}

void RunJournal::Failed(const std::string& operation, int code, const std::string& text) {
  Close();
  const std::string entry = "History " + operation + ": " + text;
  std::string reason;
  if (!SetAside(code, entry, "; the history of this run is kept in memory only", reason)) {
    WriteLog(LogError, entry + "; the history of this run is kept in memory only");
  }
}

void RunJournal::Started(std::int64_t session, const std::string& line, const std::string& train,
                         const std::string& keyTag, std::int32_t lineNumber) {
  for (RunEntry& run : runs) {
    run.driving = false;  // one run is driven at a time
    // A session reference is given once per outbox; a journal that outlived its outbox may hold it.
    if (run.session == session) {
      run.session = 0;
      Save(run);
    }
  }
  RunEntry run;
  run.id = nextId++;
  run.session = session;
  run.startedSeconds = clock();
  run.startedText = localText(run.startedSeconds);
  run.line = line;
  run.train = train;
  run.keyTag = keyTag;
  run.lineNumber = lineNumber;
  run.lastRecordSeconds = run.startedSeconds;
  run.driving = true;
  runs.push_back(std::move(run));
  Prune();
  Save(runs.back());
}

void RunJournal::Made(std::int64_t session, RecordKind kind, std::optional<std::int32_t> station) {
  RunEntry* run = Find(session);
  if (run == nullptr) return;
  ++run->made;
  ++run->waiting;
  run->lastRecordSeconds = clock();
  if (station) run->lastStation = *station;
  if (kind == RecordKind::Stop) ++run->stops;
  if (kind == RecordKind::End) {
    run->driving = false;
    run->ended = true;
  }
  Save(*run);
}

std::optional<RunEntry> RunJournal::LastRunOf(const std::string& keyTag) const {
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (run->keyTag == keyTag) return *run;
  }
  return std::nullopt;
}

void RunJournal::Continued(std::int64_t id, std::int64_t session) {
  auto continued = std::find_if(runs.begin(), runs.end(), [id](const RunEntry& run) { return run.id == id; });
  if (continued == runs.end()) return;
  for (RunEntry& run : runs) {
    run.driving = false;  // one run is driven at a time
    // Its records may be kept under a reference the outbox gives anew (none of its rows was left).
    if (run.session == session && run.id != id && session != 0) {
      run.session = 0;
      Save(run);
    }
  }
  continued->session = session;
  continued->continued = true;
  continued->driving = true;
  Save(*continued);
}

void RunJournal::Made(std::int64_t session, const StopFigures& stop) {
  RunEntry* run = Find(session);
  if (run == nullptr) return;
  const bool firstStop = !stops.HasStops(run->id);
  try {
    stops.Add(db, run->id, stop);
    if (firstStop) BoundGraphs();
  } catch (const Fault& fault) {
    Failed("Stop", fault.code, fault.text);
  }
  Made(session, RecordKind::Stop, stop.station);
}

void RunJournal::BoundGraphs() {
  std::vector<std::int64_t> newestFirst;
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) newestFirst.push_back(run->id);
  stops.BoundGraphs(db, newestFirst);
}

void RunJournal::Named(std::int64_t session, const std::string& name) {
  RunEntry* run = Find(session);
  if (run == nullptr) return;
  run->sessionName = name;
  Save(*run);
}

void RunJournal::Accepted(std::int64_t session) {
  RunEntry* run = Find(session);
  if (run == nullptr) return;
  if (run->waiting > 0) {
    --run->waiting;
  } else if (run->unknown > 0) {
    --run->unknown;  // one whose fate was not known has been heard of after all
  } else {
    return;  // sent again after a crash: counted once
  }
  ++run->accepted;
  Save(*run);
}

void RunJournal::Refused(std::int64_t session, const std::string& text) {
  RunEntry* run = Find(session);
  if (run == nullptr) return;
  if (run->waiting > 0) {
    --run->waiting;
    ++run->dropped;
  }
  run->refusal = text;
  Save(*run);
}

void RunJournal::Dropped(std::int64_t session, DropReason reason) {
  RunEntry* run = Find(session);
  if (run == nullptr || run->waiting == 0) return;
  --run->waiting;
  ++run->dropped;
  run->dropReason = reason;
  Save(*run);
}

void RunJournal::Ended(std::int64_t session) {
  RunEntry* run = Find(session);
  if (run == nullptr || !run->driving) return;
  run->driving = false;
  Changed();  // not kept in the file: a run of an earlier start is never driven
}

void RunJournal::Reconcile(const std::map<std::int64_t, std::int64_t>& waitingBySession) {
  for (RunEntry& run : runs) {
    const auto found = run.session > 0 ? waitingBySession.find(run.session) : waitingBySession.end();
    const std::int64_t kept = found != waitingBySession.end() ? found->second : 0;
    // More rows than the journal counts waiting are records it has heard the end of (one accepted
    // again after a crash between its answer and the removal of its row): counted once, as heard.
    if (kept >= run.waiting) continue;
    run.unknown += run.waiting - kept;
    run.waiting = kept;
    Save(run);
  }
}

void RunJournal::Prune() {
  const std::int64_t oldest = clock() - kMaxAgeSeconds;
  std::size_t excess = runs.size() > kMaxRuns ? runs.size() - kMaxRuns : 0;
  std::vector<std::int64_t> gone;
  std::erase_if(runs, [&](const RunEntry& run) {
    if (run.waiting > 0 || run.driving) return false;
    const bool tooMany = excess > 0;
    if (!tooMany && run.startedSeconds >= oldest) return false;
    if (tooMany) --excess;
    gone.push_back(run.id);
    return true;
  });
  if (gone.empty()) return;
  if (db == nullptr) {
    stops.Forget(nullptr, gone);
    return;
  }
  try {
    sqlite_file::Transaction transaction(db);
    Statement remove(db, "DELETE FROM runs WHERE id = ?");
    for (const std::int64_t id : gone) {
      remove.Reset();
      remove.Bind(id).Run();
    }
    stops.Forget(db, gone);
    transaction.Commit();
  } catch (const Fault& fault) {
    Failed("Prune", fault.code, fault.text);
  }
}

std::vector<RunEntry> RunJournal::Runs() const { return {runs.rbegin(), runs.rend()}; }

std::optional<RunEntry> RunJournal::Run(std::int64_t id) const {
  for (const RunEntry& run : runs) {
    if (run.id == id) return run;
  }
  return std::nullopt;
}

std::int64_t RunJournal::WaitingTotal() const {
  std::int64_t total = 0;
  for (const RunEntry& run : runs) total += run.waiting;
  return total;
}
