#include "storage/outbox.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/log.h"
#include "core/plain_file_name.h"
#include "storage/outbox_row.h"
#include "storage/sqlite_file.h"

namespace fs = std::filesystem;

namespace {

// The outbox's one table, as SQLite keeps its text in the schema: the schema check compares it
// byte for byte.
constexpr char kTable[] =
    "CREATE TABLE outbox ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // AUTOINCREMENT: a removed newest id is never given again
    " kind TEXT NOT NULL,"
    " fields BLOB NOT NULL,"  // the form fields, length-prefixed (values are bytes and may hold NULs)
    " body TEXT,"             // the JSON body, or NULL for a form
    " session INTEGER NOT NULL,"
    " session_name TEXT,"     // NULL until the service has named the session
    " key_tag TEXT NOT NULL,"
    " created INTEGER NOT NULL)";  // seconds since 1970 UTC
// The table SQLite adds for AUTOINCREMENT.
constexpr char kSequenceTable[] = "CREATE TABLE sqlite_sequence(name,seq)";
// The files set aside whose rows are in this outbox, by name: written in the commit that brings the
// rows in, so that a file is never taken back twice, whether renaming it afterwards works or not.
// Files made before it existed lack it: it is added when they are opened.
constexpr char kTakenBackTable[] = "CREATE TABLE taken_back (name TEXT NOT NULL)";

// The largest value read from the file: a stop record's body with room to spare. A larger one
// fails its row's read, not the whole outbox.
constexpr int kMaxValueBytes = 8 * 1024 * 1024;

using sqlite_file::kSetAsideMark;
using sqlite_file::kSideFiles;
constexpr char kTakenBack[] = ".taken-back";

using OutboxFault = sqlite_file::Fault;
using sqlite_file::Check;
using sqlite_file::Execute;
using sqlite_file::Statement;
using sqlite_file::Transaction;

// The schema's entries other than the tables of ours, or a table of ours with other text: a file
// with either is not an outbox (a planted trigger or view, a table with other columns). Returns
// which of our tables are there: none (a new file), the two of every outbox, or all three.
enum class Schema { Empty, WithoutTakenBack, Whole };
Schema CheckSchema(sqlite3* db) {
  Statement schema(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema");
  int ours = 0, entries = 0;
  bool takenBack = false;
  while (schema.Step()) {
    ++entries;
    const std::string type = schema.Bytes(0), name = schema.Bytes(1), table = schema.Bytes(2), sql = schema.Bytes(3);
    if (type == "table" && name == "outbox" && table == name && sql == kTable) {
      ++ours;
    } else if (type == "table" && name == "sqlite_sequence" && table == name && sql == kSequenceTable) {
      ++ours;
    } else if (type == "table" && name == "taken_back" && table == name && sql == kTakenBackTable && !takenBack) {
      takenBack = true;
    } else {
      throw OutboxFault{SQLITE_CORRUPT, "the schema is not the outbox's: " + type + " \"" + name + "\""};
    }
  }
  if (entries == 0) return Schema::Empty;
  if (ours != 2) throw OutboxFault{SQLITE_CORRUPT, "the schema is not the outbox's: a table is missing"};
  return takenBack ? Schema::Whole : Schema::WithoutTakenBack;
}

// Failures of the file itself rather than of the place: the file is set aside.
bool IsDamage(int code) { return !sqlite_file::IsPlaceFailure(code); }

// One row of the file, read alone so that a row too large to read is skipped rather than ending the
// read of the others. Nothing when the row has gone.
std::optional<OutboxRow> ReadRow(Statement& select, std::int64_t id) {
  select.Reset();
  select.Bind(id);
  if (!select.Step()) return std::nullopt;
  OutboxRow row;
  row.id = id;
  row.kind = select.Bytes(0);
  row.fields = select.Bytes(1);
  if (!select.IsNull(2)) row.body = select.Bytes(2);
  // A session stored as text or a real would be converted: no row of ours has one.
  row.session = select.IsInteger(3) ? select.Integer(3) : 0;
  if (!select.IsNull(4)) row.sessionName = select.Bytes(4);
  return row;
}

constexpr char kSelectRow[] = "SELECT kind, fields, body, session, session_name, key_tag, created FROM outbox WHERE id = ?";

// A file name beside the outbox that is not taken yet: "outbox.db.broken-20261216-154200", with
// "-2", "-3", ... added when that one exists.
fs::path BrokenName(const fs::path& file, std::int64_t seconds) { return sqlite_file::SetAsideName(file, seconds); }

using sqlite_file::RenameWithSideFiles;

// "outbox.db.broken-20261216-154200.taken-back": a file set aside whose rows came back.
fs::path TakenBackName(const fs::path& aside) {
  fs::path marked = aside;
  marked += kTakenBack;
  return marked;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::int64_t Outbox::SystemSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Outbox::Outbox(fs::path file, Clock clock) : file(std::move(file)), clock(std::move(clock)) {}

Outbox::~Outbox() {
  RetrySetAside(true);
  if (db == nullptr) {
    if (damaged && !unremoved.empty()) {
      WriteLog(LogError, "Outbox: closed before the damaged file could be set aside: " + std::to_string(unremoved.size()) +
                             " completed records are still in it and go out again at the next start");
    }
    return;
  }
  WriteChanges(true);
  if (!unremoved.empty()) RemoveInPlace();
  if (!unwritten.empty() || !unremoved.empty() || !unwrittenNames.empty()) {
    WriteLog(LogError, "Outbox: closed while writing fails: " + std::to_string(unwritten.size()) +
                           " records of this run are not in the file, " + std::to_string(unremoved.size()) +
                           " completed records could not be removed from it and go out again at the next start");
  }
  Close();
}

void Outbox::RemoveInPlace() {
  try {
    // A rollback journal kept in memory: the pages are changed where they are, which a removal
    // can do on a disk without a free byte. Only a power cut during these few writes could damage
    // the file, and a damaged file is set aside and read back at the next start.
    Statement mode(db, "PRAGMA journal_mode=MEMORY");
    if (!mode.Step() || mode.Bytes(0) != "memory") return;
    mode.Run();
    Transaction transaction(db);
    Statement remove(db, "DELETE FROM outbox WHERE id = ?");
    for (const std::int64_t id : unremoved) {
      remove.Reset();
      remove.Bind(id).Run();
    }
    transaction.Commit();
    unremoved.clear();
  } catch (const OutboxFault&) {
    // Counted in the closing entry.
  }
}

void Outbox::Close() {
  sqlite3_close_v2(db);  // every statement is finalised by now, so this closes the file
  db = nullptr;
}

void Outbox::OpenFile() {
  // An outbox that cannot take rows is none; a record it has committed must survive a power cut.
  sqlite_file::OpenForWriting(file, db, kMaxValueBytes, sqlite_file::Durability::EveryCommit);
  const Schema schema = CheckSchema(db);
  if (schema == Schema::Empty) Execute(db, kTable);
  if (schema != Schema::Whole) Execute(db, kTakenBackTable);
  // Rows with numbers out of range fail the row check and are skipped; they must not move the next
  // numbers either.
  Statement numbers(db,
                    "SELECT (SELECT MAX(id) FROM outbox WHERE id BETWEEN 1 AND ?1),"
                    " (SELECT MAX(seq) FROM sqlite_sequence WHERE name = 'outbox' AND seq BETWEEN 1 AND ?1),"
                    " (SELECT MAX(session) FROM outbox WHERE session BETWEEN 1 AND ?1)");
  numbers.Bind(kMaxOutboxNumber).Step();
  lastId = std::max({lastId, numbers.Integer(0), numbers.Integer(1)});
  nextSessionRef = std::max(nextSessionRef, numbers.Integer(2) + 1);
}

bool Outbox::Open() {
  if (db != nullptr) return true;
  try {
    OpenFile();
  } catch (const OutboxFault& fault) {
    std::error_code error;
    if (IsDamage(fault.code) && fs::is_regular_file(file, error)) {
      Close();
      SetAside("Outbox Open: " + fault.text);
    } else {
      Close();
      WriteLog(LogError, "Outbox Open: " + fault.text + "; the file stays where it is; unsent records stay in memory only");
    }
    if (db == nullptr) return false;
  }
  TakeBackSetAside();
  return db != nullptr;
}

std::int64_t Outbox::Append(const OutboxRecord& record, const std::string& keyTag) {
  RetrySetAside();
  if (db == nullptr) return 0;
  OutboxRecord kept = record;
  kept.fields.erase("key");
  OutboxRow row{lastId + 1, std::string(KindName(kept.kind)), EncodeOutboxFields(kept.fields), std::nullopt, record.session, std::nullopt};
  if (record.body) {
    if (kept.body->is_object()) kept.body->erase("key");
    try {
      row.body = kept.body->dump();
    } catch (const nlohmann::json::exception&) {
      return 0;  // a string that is not UTF-8: not a fault of the outbox
    }
  }
  if (!record.sessionName.empty()) row.sessionName = record.sessionName;
  // What is kept must pass the check it meets when it is read back.
  std::string fault;
  if (!CheckOutboxRow(row, fault)) {
    WriteLog(LogError, "Outbox Append: a \"" + std::string(KindName(record.kind)) + "\" that would not be read back (" + fault +
                           ") is sent without being kept");
    return 0;
  }
  const std::int64_t id = ++lastId;
  kept.id = id;
  unwritten.emplace(id, Unwritten{std::move(kept), keyTag, clock(), std::move(row.body)});
  WriteChanges();
  if (db != nullptr) return id;
  unwritten.erase(id);  // not kept: the caller goes on with it in memory only
  return 0;
}

bool Outbox::Remove(std::int64_t id) {
  RetrySetAside();
  if (db == nullptr) {
    // Its row may be in the damaged file still waiting to be set aside: not to come back from it.
    if (damaged && unwritten.erase(id) == 0) unremoved.insert(id);
    return false;
  }
  if (unwritten.erase(id) == 0) unremoved.insert(id);
  WriteChanges();
  return db != nullptr;
}

bool Outbox::SetSessionName(std::int64_t session, const std::string& name) {
  RetrySetAside();
  if (db == nullptr) return false;
  for (auto& [id, row] : unwritten) {
    if (row.record.session == session) row.record.sessionName = name;
  }
  unwrittenNames[session] = name;
  WriteChanges();
  return db != nullptr;
}

bool Outbox::WriteChanges(bool force) {
  if (unwritten.empty() && unremoved.empty() && unwrittenNames.empty() && unwrittenMarks.empty()) return true;
  if (failing && !force && clock() < retryAt) return false;
  const std::size_t changes = unwritten.size() + unremoved.size() + unwrittenNames.size();
  try {
    // After a failure the log's frames are written back first: its next transaction then starts at
    // the log's beginning, in space the file already has.
    if (failing) Execute(db, "PRAGMA wal_checkpoint(PASSIVE)");
    // Removals and names first, on their own: they need no new space, so a completed record does
    // not come back after a restart while the disk stays full.
    if (!unremoved.empty() || !unwrittenNames.empty()) {
      Transaction transaction(db);
      Statement remove(db, "DELETE FROM outbox WHERE id = ?");
      for (const std::int64_t id : unremoved) {
        remove.Reset();
        remove.Bind(id).Run();
      }
      Statement name(db, "UPDATE outbox SET session_name = ? WHERE session = ?");
      for (const auto& [session, text] : unwrittenNames) {
        name.Reset();
        name.Bind(text).Bind(session).Run();
      }
      transaction.Commit();
      unremoved.clear();
      unwrittenNames.clear();
    }
    // A file's rows and its mark as taken back go in together, or neither does.
    if (!unwritten.empty() || !unwrittenMarks.empty()) {
      Transaction transaction(db);
      Statement insert(db,
                       "INSERT INTO outbox (id, kind, fields, body, session, session_name, key_tag, created)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
      for (const auto& [id, row] : unwritten) {
        const OutboxRecord& record = row.record;
        insert.Reset();
        insert.Bind(id).Bind(std::string(KindName(record.kind))).BindBlob(EncodeOutboxFields(record.fields));
        row.body ? insert.Bind(*row.body) : insert.BindNull();
        insert.Bind(record.session);
        record.sessionName.empty() ? insert.BindNull() : insert.Bind(record.sessionName);
        insert.Bind(row.keyTag).Bind(row.created);
        insert.Run();
      }
      Statement mark(db, "INSERT INTO taken_back (name) VALUES (?)");
      for (const fs::path& aside : unwrittenMarks) {
        mark.Reset();
        mark.Bind(PlainFileName(aside).value_or("")).Run();
      }
      transaction.Commit();
      unwritten.clear();
      // For the eye of whoever looks into the folder: the mark written above is what counts.
      for (const fs::path& aside : unwrittenMarks) {
        std::string ignored;
        RenameWithSideFiles(aside, TakenBackName(aside), ignored);
      }
      unwrittenMarks.clear();
    }
  } catch (const OutboxFault& fault) {
    return Failed("Write", fault.code, fault.text);
  }
  if (failing) {
    failing = false;
    pause = 0;
    WriteLog(LogError, "Outbox: writing works again; the " + std::to_string(changes) +
                           " changes kept in memory are in the file");
  }
  return true;
}

bool Outbox::Failed(const std::string& operation, int code, const std::string& text) {
  if (IsDamage(code)) {
    Close();
    SetAside("Outbox " + operation + ": " + text);
    return false;
  }
  // The pause before writing is tried again: 2, 4, 8, 16, 32, then every 60 seconds. A full disk
  // is freed by the user, not by us; trying more often would only cost the main thread.
  pause = pause == 0 ? 2 : std::min<std::int64_t>(pause * 2, 60);
  retryAt = clock() + pause;
  if (!failing) {
    failing = true;
    WriteLog(LogError, "Outbox " + operation + ": " + text +
                           "; the file stays where it is, changes are kept in memory and written when writing works again");
  }
  return false;
}

void Outbox::SetAside(std::string entry) {
  damaged = file;
  WriteLog(LogError, entry + "; " + FinishSetAside());
}

std::string Outbox::FinishSetAside() {
  // Until the rows are in an outbox, the records this run completes are remembered (Remove), so that
  // they are left out when the rows come back.
  const auto later = [this](const std::string& reason) {
    pause = pause == 0 ? 2 : std::min<std::int64_t>(pause * 2, 60);
    retryAt = clock() + pause;
    return reason + "; unsent records stay in memory, and the file is set aside later";
  };
  if (*damaged == file) {
    const fs::path aside = BrokenName(file, clock());
    std::string reason;
    if (!RenameWithSideFiles(file, aside, reason)) return later("renaming the file aside failed: " + reason);
    damaged = aside;
  }
  if (db == nullptr) {
    try {
      OpenFile();
    } catch (const OutboxFault& fault) {
      Close();
      return later("a new outbox cannot be made (" + fault.text + ")");
    }
  }
  const fs::path aside = *damaged;
  damaged.reset();
  pause = 0;
  // This run's messages still hold the rows' order numbers and session references.
  return TakeBack(aside, true);
}

void Outbox::RetrySetAside(bool force) {
  if (!damaged || (!force && clock() < retryAt)) return;
  const std::string outcome = FinishSetAside();
  if (!damaged) WriteLog(LogError, "Outbox: the damaged file is set aside now; " + outcome);
}

void Outbox::TakeBackSetAside() {
  const std::string prefix = PlainFileName(file).value_or("") + kSetAsideMark;
  std::set<std::string> marked;
  try {
    Statement names(db, "SELECT name FROM taken_back");
    while (names.Step()) marked.insert(names.Bytes(0));
  } catch (const OutboxFault& fault) {
    Failed("Open", fault.code, fault.text);
    return;
  }
  std::vector<fs::path> found;
  // Other programs' files share the folder: a name that is not plain text is none of ours.
  std::error_code error;
  for (fs::directory_iterator entry(file.parent_path().empty() ? "." : file.parent_path(), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::optional<std::string> name = PlainFileName(entry->path());
    if (!name || name->rfind(prefix, 0) != 0 || EndsWith(*name, kTakenBack) || marked.contains(*name)) continue;
    if (std::any_of(std::begin(kSideFiles), std::end(kSideFiles), [&](const char* side) { return EndsWith(*name, side); })) continue;
    std::error_code notFile;
    if (entry->is_regular_file(notFile)) found.push_back(entry->path());
  }
  if (error) WriteLog(LogError, "Outbox Open: the folder could not be read for files set aside: " + error.message());
  std::sort(found.begin(), found.end());  // the time stamp in the name: oldest first
  for (const fs::path& aside : found) {
    if (db == nullptr) return;
    WriteLog(LogError, "Outbox Open: " + aside.filename().string() + " was set aside earlier; " + TakeBack(aside, false));
  }
}

std::string Outbox::TakeBack(const fs::path& aside, bool keepOrder) {
  std::vector<Unwritten> rows;
  int failedCheck = 0;
  std::string firstFault;
  std::string readFault;
  sqlite3* old = nullptr;
  try {
    sqlite_file::OpenDefensively(aside, old, kMaxValueBytes);
    // The table must be ours. Other entries (a planted trigger or view) cannot run on this
    // connection, which only reads the table.
    Statement table(old, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'outbox'");
    if (!table.Step() || table.Bytes(0) != kTable) throw OutboxFault{SQLITE_CORRUPT, "it holds no outbox table"};
    std::vector<std::int64_t> ids;
    try {
      Statement list(old, "SELECT id FROM outbox ORDER BY id");
      while (list.Step()) ids.push_back(list.Integer(0));
    } catch (const OutboxFault& fault) {
      readFault = fault.text;  // corrupt further on: the rows listed so far are taken
    }
    Statement select(old, kSelectRow);
    for (const std::int64_t id : ids) {
      if (keepOrder && unremoved.contains(id)) continue;  // completed in this run
      try {
        const std::optional<OutboxRow> row = ReadRow(select, id);
        if (!row) continue;
        std::string fault;
        std::optional<OutboxRecord> record = CheckOutboxRow(*row, fault);
        if (!record) {
          if (failedCheck++ == 0) firstFault = "row " + std::to_string(id) + ": " + fault;
          continue;
        }
        rows.push_back({std::move(*record), select.Bytes(5), select.IsInteger(6) ? select.Integer(6) : clock(), row->body});
      } catch (const OutboxFault& fault) {
        if (failedCheck++ == 0) firstFault = "row " + std::to_string(id) + ": " + fault.text;
      }
    }
  } catch (const OutboxFault& fault) {
    readFault = fault.text;
  }
  sqlite3_close_v2(old);

  std::map<std::int64_t, std::int64_t> sessionOf;  // the file's session references, renumbered
  for (Unwritten& row : rows) {
    if (keepOrder) {
      lastId = std::max(lastId, row.record.id);
      nextSessionRef = std::max(nextSessionRef, row.record.session + 1);
    } else {
      row.record.id = ++lastId;
      const auto [entry, added] = sessionOf.try_emplace(row.record.session, nextSessionRef);
      if (added) ++nextSessionRef;
      row.record.session = entry->second;
    }
    const std::int64_t id = row.record.id;
    unwritten.emplace(id, std::move(row));
  }
  for (const auto& [session, name] : unwrittenNames) {
    for (auto& [id, row] : unwritten) {
      if (row.record.session == session) row.record.sessionName = name;
    }
  }
  unwrittenMarks.push_back(aside);
  const bool written = WriteChanges(true);
  std::error_code error;
  const bool renamed = fs::exists(TakenBackName(aside), error) && !fs::exists(aside, error);
  std::string summary = "the file is kept as " + (renamed ? TakenBackName(aside) : aside).filename().string();
  if (!written) {
    summary += " until its rows are written";
  } else if (!renamed) {
    summary += " (renaming it failed; it is marked as taken back in the outbox)";
  }
  summary += "; " + std::to_string(rows.size()) + " rows came back from it into the outbox";
  if (failedCheck > 0) summary += "; " + std::to_string(failedCheck) + " rows could not be read (" + firstFault + ")";
  if (!readFault.empty()) summary += "; reading it stopped: " + readFault;
  return summary;
}

std::vector<OutboxRecord> Outbox::Pending(const std::string& keyTag) {
  std::vector<OutboxRecord> records;
  RetrySetAside();
  if (db == nullptr) return records;
  WriteChanges();
  if (db == nullptr) return records;
  std::vector<std::string> faults;
  try {
    std::vector<std::int64_t> ids;
    {
      Statement list(db, "SELECT id FROM outbox WHERE key_tag = ? ORDER BY id");
      list.Bind(keyTag);
      while (list.Step()) ids.push_back(list.Integer(0));
    }
    Statement select(db, kSelectRow);
    for (const std::int64_t id : ids) {
      if (unremoved.contains(id) || skipped.contains(id)) continue;
      std::string fault;
      std::optional<OutboxRecord> record;
      try {
        const std::optional<OutboxRow> row = ReadRow(select, id);
        if (!row) continue;
        record = CheckOutboxRow(*row, fault);
      } catch (const OutboxFault& error) {
        if ((error.code & 0xFF) != SQLITE_TOOBIG) throw;
        fault = error.text;  // larger than any row of ours: this row alone is skipped
      }
      if (!record) {
        skipped.insert(id);
        faults.push_back("row " + std::to_string(id) + ": " + fault);
        continue;
      }
      const auto name = unwrittenNames.find(record->session);
      if (name != unwrittenNames.end()) record->sessionName = name->second;
      records.push_back(std::move(*record));
    }
  } catch (const OutboxFault& fault) {
    records.clear();
    Failed("Pending", fault.code, fault.text);
    if (db == nullptr) return records;
  }
  for (const auto& [id, row] : unwritten) {
    if (row.keyTag == keyTag) records.push_back(row.record);
  }
  std::sort(records.begin(), records.end(), [](const OutboxRecord& a, const OutboxRecord& b) { return a.id < b.id; });
  if (!faults.empty()) {
    WriteLog(LogError, "Outbox Pending: " + std::to_string(faults.size()) +
                           " rows that this program would not have written are skipped (" + faults.front() + ")");
  }
  return records;
}

std::int64_t Outbox::Count() {
  RetrySetAside();
  if (db == nullptr) return 0;
  try {
    std::int64_t count = 0;
    Statement ids(db, "SELECT id FROM outbox");
    while (ids.Step()) {
      if (!unremoved.contains(ids.Integer(0))) ++count;
    }
    return count + static_cast<std::int64_t>(unwritten.size());
  } catch (const OutboxFault& fault) {
    Failed("Count", fault.code, fault.text);
    return db == nullptr ? 0 : static_cast<std::int64_t>(unwritten.size());
  }
}

std::map<std::int64_t, std::int64_t> Outbox::RowsBySession() {
  std::map<std::int64_t, std::int64_t> rows;
  RetrySetAside();
  if (db == nullptr) return rows;
  try {
    Statement select(db, "SELECT id, session FROM outbox");
    while (select.Step()) {
      if (!unremoved.contains(select.Integer(0))) ++rows[select.Integer(1)];
    }
  } catch (const OutboxFault& fault) {
    Failed("RowsBySession", fault.code, fault.text);
    return {};
  }
  for (const auto& [id, row] : unwritten) ++rows[row.record.session];
  return rows;
}

std::int64_t Outbox::PruneOtherKeys(const std::string& keyTag, std::vector<PrunedRow>* pruned) {
  RetrySetAside();
  if (db == nullptr || !WriteChanges()) return 0;
  std::vector<PrunedRow> rows;
  try {
    // Whole sessions only: a session cut in two would leave records whose session nobody names.
    // The rows are listed and deleted in one commit, so that the list is exactly what went.
    Transaction transaction(db);
    Statement remove(db,
                     "DELETE FROM outbox WHERE key_tag <> ?1 AND session IN"
                     " (SELECT session FROM outbox WHERE key_tag <> ?1 GROUP BY session HAVING MAX(created) < ?2)"
                     " RETURNING id, session, kind");
    remove.Bind(keyTag).Bind(clock() - kOtherKeyRetentionSeconds);
    while (remove.Step()) {
      std::optional<RecordKind> kind = KindNamed(remove.Bytes(2));
      if (kind && !IsKept(*kind)) kind.reset();
      rows.push_back({remove.Integer(0), remove.Integer(1), kind});
    }
    transaction.Commit();
  } catch (const OutboxFault& fault) {
    Failed("PruneOtherKeys", fault.code, fault.text);
    return 0;
  }
  std::sort(rows.begin(), rows.end(), [](const PrunedRow& a, const PrunedRow& b) { return a.id < b.id; });
  const std::int64_t dropped = static_cast<std::int64_t>(rows.size());
  if (pruned != nullptr) *pruned = std::move(rows);
  if (dropped > 0) {
    WriteLog(LogError, "Outbox PruneOtherKeys: " + std::to_string(dropped) +
                           " unsent records of another key, older than 30 days, dropped");
  }
  return dropped;
}
