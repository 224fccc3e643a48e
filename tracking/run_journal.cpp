#include "tracking/run_journal.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include "core/log.h"
#include "server/sqlite_file.h"

namespace fs = std::filesystem;
using sqlite_file::Execute;
using sqlite_file::Fault;
using sqlite_file::Statement;

namespace {

// The journal's one table, as SQLite keeps its text in the schema: the schema check compares it
// byte for byte.
constexpr char kTable[] =
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " session INTEGER NOT NULL,"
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
    " drop_reason INTEGER NOT NULL)";  // -1: none, else a DropReason

constexpr char kSave[] =
    "INSERT OR REPLACE INTO runs (id, session, started, started_text, line, train, session_name, key_tag, stops,"
    " made, accepted, waiting, dropped, refusal, drop_reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A text of a run is short; a longer one in the file was not written here.
constexpr int kMaxValueBytes = 64 * 1024;
// Counts and numbers far from the end of 64 bits, so that a crafted file cannot make one overflow.
constexpr std::int64_t kMaxNumber = std::int64_t{1} << 53;

bool SchemaIsEmpty(sqlite3* db) {
  Statement schema(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema");
  int entries = 0;
  while (schema.Step()) {
    ++entries;
    const std::string type = schema.Bytes(0), name = schema.Bytes(1), table = schema.Bytes(2), sql = schema.Bytes(3);
    if (type != "table" || name != "runs" || table != name || sql != kTable) {
      throw Fault{SQLITE_CORRUPT, "the schema is not the journal's: " + type + " \"" + name + "\""};
    }
  }
  return entries == 0;
}

bool InRange(std::int64_t value) { return value >= 0 && value <= kMaxNumber; }

// A run read back from the file, or nothing when a value is out of its range.
std::optional<RunEntry> ReadRun(const Statement& row) {
  RunEntry run;
  for (int column : {0, 1, 2, 8, 9, 10, 11, 12, 14}) {
    if (!row.IsInteger(column)) return std::nullopt;
  }
  run.id = row.Integer(0);
  run.session = row.Integer(1);
  run.startedSeconds = row.Integer(2);
  run.startedText = row.Bytes(3);
  run.line = row.Bytes(4);
  run.train = row.Bytes(5);
  run.sessionName = row.Bytes(6);
  run.keyTag = row.Bytes(7);
  run.stops = row.Integer(8);
  run.made = row.Integer(9);
  run.accepted = row.Integer(10);
  run.waiting = row.Integer(11);
  run.dropped = row.Integer(12);
  run.refusal = row.Bytes(13);
  const std::int64_t reason = row.Integer(14);
  for (std::int64_t value : {run.id, run.session, run.stops, run.made, run.accepted, run.waiting, run.dropped}) {
    if (!InRange(value)) return std::nullopt;
  }
  if (run.id == 0 || run.accepted + run.waiting + run.dropped != run.made) return std::nullopt;
  if (reason < -1 || reason > static_cast<std::int64_t>(DropReason::CannotBeBuilt)) return std::nullopt;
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
  if (SchemaIsEmpty(db)) Execute(db, kTable);

  runs.clear();
  std::size_t skipped = 0;
  Statement select(db,
                   "SELECT id, session, started, started_text, line, train, session_name, key_tag, stops, made,"
                   " accepted, waiting, dropped, refusal, drop_reason FROM runs ORDER BY id");
  while (select.Step()) {
    if (std::optional<RunEntry> run = ReadRun(select)) {
      runs.push_back(std::move(*run));
      nextId = runs.back().id + 1;
    } else {
      ++skipped;
    }
  }
  if (skipped != 0) {
    WriteLog(LogError, "History: " + std::to_string(skipped) + " entries of " + file.filename().string() +
                           " hold values this program does not write and are left out");
  }
  Prune();
}

bool RunJournal::Open() {
  if (db != nullptr) return true;
  try {
    OpenFile();
    return true;
  } catch (const Fault& fault) {
    Close();
    runs.clear();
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
                         const std::string& keyTag) {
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
  run.driving = true;
  runs.push_back(std::move(run));
  Prune();
  Save(runs.back());
}

void RunJournal::Made(std::int64_t session, const std::string& kind) {
  RunEntry* run = Find(session);
  if (run == nullptr) return;
  ++run->made;
  ++run->waiting;
  if (kind == "stop") ++run->stops;
  if (kind == "end") run->driving = false;
  Save(*run);
}

void RunJournal::Named(std::int64_t session, const std::string& name) {
  RunEntry* run = Find(session);
  if (run == nullptr) return;
  run->sessionName = name;
  Save(*run);
}

void RunJournal::Accepted(std::int64_t session) {
  RunEntry* run = Find(session);
  if (run == nullptr || run->waiting == 0) return;  // sent again after a crash: counted once
  --run->waiting;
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
    const auto found = run.session != 0 ? waitingBySession.find(run.session) : waitingBySession.end();
    const std::int64_t waiting = found != waitingBySession.end() ? std::min(found->second, run.made - run.dropped) : 0;
    if (waiting == run.waiting) continue;
    run.waiting = waiting;
    run.accepted = run.made - run.dropped - waiting;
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
  if (db == nullptr || gone.empty()) return;
  try {
    sqlite_file::Transaction transaction(db);
    Statement remove(db, "DELETE FROM runs WHERE id = ?");
    for (const std::int64_t id : gone) {
      remove.Reset();
      remove.Bind(id).Run();
    }
    transaction.Commit();
  } catch (const Fault& fault) {
    Failed("Prune", fault.code, fault.text);
  }
}

std::vector<RunEntry> RunJournal::Runs() const { return {runs.rbegin(), runs.rend()}; }

std::int64_t RunJournal::WaitingTotal() const {
  std::int64_t total = 0;
  for (const RunEntry& run : runs) total += run.waiting;
  return total;
}
