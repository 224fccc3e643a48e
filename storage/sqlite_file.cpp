#include "storage/sqlite_file.h"

#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace sqlite_file {

// The message is read from db right after the failing call, so it describes that call and not an
// older one.
void Check(sqlite3* db, int result, int expected) {
  if (result != expected) throw Fault{result, sqlite3_errmsg(db)};
}

// sqlite3_prepare_v2 with length -1 reads sql up to its terminating NUL and leaves the handle null
// on failure, so when Check throws here the half-built object holds nothing to finalise.
Statement::Statement(sqlite3* db, const char* sql) : db(db) {
  Check(db, sqlite3_prepare_v2(db, sql, -1, &statement, nullptr));
}

// SQLite numbers parameters from 1, so the pre-increment makes the first Bind fill parameter 1,
// the next parameter 2, and so on; a Bind past the statement's last parameter fails through Check.
Statement& Statement::Bind(std::int64_t value) {
  Check(db, sqlite3_bind_int64(statement, ++bound, value));
  return *this;
}

Statement& Statement::Bind(const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away right after
  // the call; the explicit size lets embedded NUL bytes through.
  Check(db, sqlite3_bind_text64(statement, ++bound, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

// Bound as a blob, not text, so the value is stored with no UTF-8 meaning and reads back as BLOB.
Statement& Statement::BindBlob(const std::string& bytes) {
  Check(db, sqlite3_bind_blob64(statement, ++bound, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::BindReal(double value) {
  Check(db, sqlite3_bind_double(statement, ++bound, value));
  return *this;
}

Statement& Statement::BindNull() {
  Check(db, sqlite3_bind_null(statement, ++bound));
  return *this;
}

// Any code other than SQLITE_ROW or SQLITE_DONE (busy, full, corrupt and so on) is thrown, so a
// false return always means the statement has finished.
bool Statement::Step() {
  const int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) return true;
  Check(db, result, SQLITE_DONE);
  return false;
}

// Both the bindings and the counter must be cleared before reuse: with the counter left alone, the
// next Bind would target parameter bound+1 and fail.
void Statement::Reset() {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  bound = 0;
}

// A NULL column and a zero-length blob both give a null pointer and come back as an empty string;
// the pointer is fetched before the size, the order SQLite expects.
std::string Statement::Bytes(int column) const {
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

void Execute(sqlite3* db, const char* sql) { Statement(db, sql).Run(); }

// u8string keeps a non-ASCII folder name intact for sqlite3_open_v2, which takes UTF-8. SQLite can
// hand back a handle even when opening fails, so only a null handle means it could not allocate
// one.
void OpenDefensively(const fs::path& path, sqlite3*& db, int maxValueBytes) {
  const std::u8string name = path.u8string();
  const int opened =
      sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (db == nullptr) throw Fault{SQLITE_NOMEM, "out of memory"};
  Check(db, opened);
  // Each setting is applied and then read back through the out-parameter: defensive mode must end
  // at 1 and the other three at 0, and any other reading aborts the open.
  for (const int setting : {SQLITE_DBCONFIG_DEFENSIVE, SQLITE_DBCONFIG_TRUSTED_SCHEMA, SQLITE_DBCONFIG_ENABLE_TRIGGER,
                            SQLITE_DBCONFIG_ENABLE_VIEW}) {
    const int on = setting == SQLITE_DBCONFIG_DEFENSIVE ? 1 : 0;
    int now = -1;
    Check(db, sqlite3_db_config(db, setting, on, &now));
    if (now != on) throw Fault{SQLITE_ERROR, "a defensive setting was refused"};
  }
  // Caps the length of any string or blob value on this connection at maxValueBytes.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, maxValueBytes);
  Execute(db, "PRAGMA trusted_schema=OFF");
  Execute(db, "PRAGMA cell_size_check=ON");
  // Exclusive locking before WAL: the log then needs no shared-memory file, and a second program
  // in the same folder is kept out instead of writing beside us.
  Execute(db, "PRAGMA locking_mode=EXCLUSIVE");
}

void OpenForWriting(const fs::path& path, sqlite3*& db, int maxValueBytes, Durability durability) {
  OpenDefensively(path, db, maxValueBytes);
  if (sqlite3_db_readonly(db, "main") == 1) throw Fault{SQLITE_READONLY, "the file cannot be written"};
  {
    // journal_mode answers with the mode now in force, so any answer other than "wal" counts as
    // refused.
    Statement mode(db, "PRAGMA journal_mode=WAL");  // the first read: a file that is no database fails here
    if (!mode.Step() || mode.Bytes(0) != "wal") throw Fault{SQLITE_CANTOPEN, "write-ahead log refused"};
  }
  // In WAL mode FULL syncs the log at every commit, while NORMAL syncs only at checkpoints.
  Execute(db, durability == Durability::EveryCommit ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  Statement check(db, "PRAGMA quick_check");
  // quick_check returns a single row "ok" when it finds nothing; otherwise its first row describes
  // the first problem, which goes into the fault text.
  if (!check.Step() || check.Bytes(0) != "ok") throw Fault{SQLITE_CORRUPT, "quick_check: " + check.Bytes(0)};
}

// An extended code keeps its primary code in the low 8 bits, so one case covers every variant:
// SQLITE_IOERR_WRITE is 778, and 778 & 0xFF is 10, SQLITE_IOERR. Codes that are not listed, such
// as SQLITE_CORRUPT, return false.
bool IsPlaceFailure(int code) {
  switch (code & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
    case SQLITE_INTERRUPT:
      return true;
    default:
      return false;
  }
}

fs::path SetAsideName(const fs::path& file, std::int64_t seconds) {
  using namespace std::chrono;
  // Seconds count from the Unix epoch in UTC. Flooring to days gives the date, and the remainder
  // splits into clock fields: 3725 seconds past midnight gives 1, 2 and 5, written "010205".
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  // Covers only 0 to 99, the range of month, day, hours, minutes and seconds; the year is written
  // by to_string at its own width.
  const auto two = [](long value) {  // 0 to 99 as two digits
    const char digits[] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    return std::string(digits, 2);
  };
  const std::string stamp = std::to_string(static_cast<int>(date.year())) + two(static_cast<unsigned>(date.month())) +
                            two(static_cast<unsigned>(date.day())) + "-" + two(clock.hours().count()) +
                            two(clock.minutes().count()) + two(clock.seconds().count());
  fs::path candidate = file;
  candidate += kSetAsideMark + stamp;
  std::error_code ignored;
  // The plain stamp is tried first, and numbering starts at 2 only when that name exists. exists
  // with an error_code returns false instead of throwing, so a folder that cannot be read ends the
  // search at the current candidate.
  for (int n = 2; fs::exists(candidate, ignored); ++n) {
    candidate = file;
    candidate += kSetAsideMark + stamp + "-" + std::to_string(n);
  }
  return candidate;
}

// Only the main file's rename is reported. The side files follow it to matching names afterwards,
// each with its error ignored, so a leftover -wal or -shm never turns a moved file into a reported
// failure.
bool RenameWithSideFiles(const fs::path& from, const fs::path& to, std::string& reason) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) {
    reason = error.message();
    return false;
  }
  for (const char* suffix : kSideFiles) {
    fs::path side = from, sideTo = to;
    side += suffix;
    sideTo += suffix;
    std::error_code ignored;
    if (fs::exists(side, ignored)) fs::rename(side, sideTo, ignored);
  }
  return true;
}

}  // namespace sqlite_file
