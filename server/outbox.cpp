#include "server/outbox.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/log.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS outbox ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // AUTOINCREMENT: a removed newest id is never given again
    " kind TEXT NOT NULL,"
    " fields BLOB NOT NULL,"  // the form fields, length-prefixed (values are bytes and may hold NULs)
    " body TEXT,"             // the JSON body, or NULL for a form
    " session INTEGER NOT NULL,"
    " session_name TEXT,"     // NULL until the service has named the session
    " key_tag TEXT NOT NULL,"
    " created INTEGER NOT NULL)";  // seconds since 1970 UTC

// A failed step of an operation: the SQLite result code and the text for the log.
struct OutboxFault {
  int code;
  std::string text;
};

void Check(sqlite3* db, int result, int expected = SQLITE_OK) {
  if (result != expected) throw OutboxFault{result, sqlite3_errmsg(db)};
}

// One prepared statement with its parameters bound in order, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db(db) { Check(db, sqlite3_prepare_v2(db, sql, -1, &statement, nullptr)); }
  ~Statement() { sqlite3_finalize(statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(std::int64_t value) {
    Check(db, sqlite3_bind_int64(statement, ++bound, value));
    return *this;
  }
  Statement& Bind(const std::string& text) {
    Check(db, sqlite3_bind_text64(statement, ++bound, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
  }
  Statement& BindBlob(const std::string& bytes) {
    Check(db, sqlite3_bind_blob64(statement, ++bound, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindNull() {
    Check(db, sqlite3_bind_null(statement, ++bound));
    return *this;
  }

  // True while a row is there to read; false once the statement is done.
  bool Step() {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) return true;
    Check(db, result, SQLITE_DONE);
    return false;
  }
  void Run() {
    while (Step()) {
    }
  }

  bool IsNull(int column) const { return sqlite3_column_type(statement, column) == SQLITE_NULL; }
  std::int64_t Integer(int column) const { return sqlite3_column_int64(statement, column); }
  std::string Bytes(int column) const {
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
  }

 private:
  sqlite3* db;
  sqlite3_stmt* statement = nullptr;
  int bound = 0;
};

void Execute(sqlite3* db, const char* sql) { Statement(db, sql).Run(); }

// Form fields as one byte string: per pair, the name's length, ":", the name, the value's length,
// ":", the value. Lengths are decimal byte counts, so any byte may appear in a name or value.
std::string EncodeFields(const FormFields& fields) {
  std::string encoded;
  for (const auto& [name, value] : fields) {
    encoded += std::to_string(name.size()) + ":" + name;
    encoded += std::to_string(value.size()) + ":" + value;
  }
  return encoded;
}

FormFields DecodeFields(const std::string& encoded) {
  FormFields fields;
  std::size_t at = 0;
  const auto next = [&] {
    const std::size_t colon = encoded.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 9) throw OutboxFault{SQLITE_CORRUPT, "bad form fields"};
    std::size_t length = 0;
    for (std::size_t i = at; i < colon; ++i) {
      if (encoded[i] < '0' || encoded[i] > '9') throw OutboxFault{SQLITE_CORRUPT, "bad form fields"};
      length = length * 10 + static_cast<std::size_t>(encoded[i] - '0');
    }
    if (length > encoded.size() - colon - 1) throw OutboxFault{SQLITE_CORRUPT, "bad form fields"};
    at = colon + 1 + length;
    return encoded.substr(colon + 1, length);
  };
  while (at < encoded.size()) {
    std::string name = next();
    std::string value = next();
    fields.emplace(std::move(name), std::move(value));
  }
  return fields;
}

// A file name beside the outbox that is not taken yet: "outbox.db.broken-20261216-154200", with
// "-2", "-3", ... added when that one exists.
fs::path BrokenName(const fs::path& file, std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  const auto two = [](long value) {  // 0 to 99 as two digits
    const char digits[] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    return std::string(digits, 2);
  };
  const std::string stamp = std::to_string(static_cast<int>(date.year())) + two(static_cast<unsigned>(date.month())) +
                            two(static_cast<unsigned>(date.day())) + "-" + two(clock.hours().count()) +
                            two(clock.minutes().count()) + two(clock.seconds().count());
  fs::path candidate = file;
  candidate += ".broken-" + stamp;
  std::error_code ignored;
  for (int n = 2; fs::exists(candidate, ignored); ++n) {
    candidate = file;
    candidate += ".broken-" + stamp + "-" + std::to_string(n);
  }
  return candidate;
}

// The file and the side files SQLite may have left beside it.
constexpr const char* kSideFiles[] = {"-wal", "-journal", "-shm"};

}  // namespace

std::int64_t Outbox::SystemSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Outbox::Outbox(fs::path file, Clock clock) : file(std::move(file)), clock(std::move(clock)) {}

Outbox::~Outbox() { sqlite3_close_v2(db); }

bool Outbox::Open() {
  if (db != nullptr) return true;
  const std::u8string name = file.u8string();
  const int opened = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (db == nullptr) throw OutboxFault{SQLITE_NOMEM, "out of memory"};
    Check(db, opened);
    // SQLite falls back to reading a file it may not write; an outbox that cannot take rows is none.
    if (sqlite3_db_readonly(db, "main") == 1) throw OutboxFault{SQLITE_READONLY, "the file cannot be written"};
    // Exclusive locking before WAL: the log then needs no shared-memory file, and a second program
    // in the same folder is kept out instead of writing beside us.
    Execute(db, "PRAGMA locking_mode=EXCLUSIVE");
    {
      Statement mode(db, "PRAGMA journal_mode=WAL");  // the first read: a file that is no database fails here
      if (!mode.Step() || mode.Bytes(0) != "wal") throw OutboxFault{SQLITE_CANTOPEN, "write-ahead log refused"};
    }
    Execute(db, "PRAGMA synchronous=FULL");
    {
      Statement check(db, "PRAGMA quick_check");
      if (!check.Step() || check.Bytes(0) != "ok") throw OutboxFault{SQLITE_CORRUPT, "quick_check: " + check.Bytes(0)};
    }
    Execute(db, kSchema);
    // A table of that name with other columns is not ours: it fails here rather than at the first Append.
    Statement(db, "SELECT id, kind, fields, body, session, session_name, key_tag, created FROM outbox LIMIT 0");
    Statement next(db, "SELECT COALESCE(MAX(session), 0) + 1 FROM outbox");
    next.Step();
    nextSessionRef = std::max(nextSessionRef, next.Integer(0));
  } catch (const OutboxFault& fault) {
    Fail("Open", fault.code, fault.text);
    return false;
  }
  return true;
}

std::int64_t Outbox::Append(const OutboxRecord& record, const std::string& keyTag) {
  if (db == nullptr) return 0;
  FormFields fields = record.fields;
  fields.erase("key");
  std::optional<std::string> body;
  if (record.body) {
    nlohmann::json withoutKey = *record.body;
    if (withoutKey.is_object()) withoutKey.erase("key");
    try {
      body = withoutKey.dump();
    } catch (const nlohmann::json::exception&) {
      return 0;  // a string that is not UTF-8: not a fault of the outbox
    }
  }
  try {
    Statement insert(db,
                     "INSERT INTO outbox (kind, fields, body, session, session_name, key_tag, created)"
                     " VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(record.kind).BindBlob(EncodeFields(fields));
    body ? insert.Bind(*body) : insert.BindNull();
    insert.Bind(record.session);
    record.sessionName.empty() ? insert.BindNull() : insert.Bind(record.sessionName);
    insert.Bind(keyTag).Bind(clock());
    insert.Run();
    return sqlite3_last_insert_rowid(db);
  } catch (const OutboxFault& fault) {
    Fail("Append", fault.code, fault.text);
    return 0;
  }
}

bool Outbox::Remove(std::int64_t id) {
  if (db == nullptr) return false;
  try {
    Statement(db, "DELETE FROM outbox WHERE id = ?").Bind(id).Run();
    return true;
  } catch (const OutboxFault& fault) {
    Fail("Remove", fault.code, fault.text);
    return false;
  }
}

bool Outbox::SetSessionName(std::int64_t session, const std::string& name) {
  if (db == nullptr) return false;
  try {
    Statement(db, "UPDATE outbox SET session_name = ? WHERE session = ?").Bind(name).Bind(session).Run();
    return true;
  } catch (const OutboxFault& fault) {
    Fail("SetSessionName", fault.code, fault.text);
    return false;
  }
}

std::vector<OutboxRecord> Outbox::Pending(const std::string& keyTag) {
  std::vector<OutboxRecord> records;
  if (db == nullptr) return records;
  try {
    Statement select(db,
                     "SELECT id, kind, fields, body, session, session_name FROM outbox"
                     " WHERE key_tag = ? ORDER BY id");
    select.Bind(keyTag);
    while (select.Step()) {
      OutboxRecord& record = records.emplace_back();
      record.id = select.Integer(0);
      record.kind = select.Bytes(1);
      record.fields = DecodeFields(select.Bytes(2));
      if (!select.IsNull(3)) {
        try {
          record.body = nlohmann::json::parse(select.Bytes(3));
        } catch (const nlohmann::json::exception& error) {
          throw OutboxFault{SQLITE_CORRUPT, "row " + std::to_string(record.id) + ": " + error.what()};
        }
      }
      record.session = select.Integer(4);
      record.sessionName = select.Bytes(5);
    }
  } catch (const OutboxFault& fault) {
    Fail("Pending", fault.code, fault.text);
    records.clear();
  }
  return records;
}

std::int64_t Outbox::Count() {
  if (db == nullptr) return 0;
  try {
    Statement count(db, "SELECT COUNT(*) FROM outbox");
    count.Step();
    return count.Integer(0);
  } catch (const OutboxFault& fault) {
    Fail("Count", fault.code, fault.text);
    return 0;
  }
}

std::int64_t Outbox::PruneOtherKeys(const std::string& keyTag) {
  if (db == nullptr) return 0;
  try {
    // Whole sessions only: a session cut in two would leave records whose session nobody names.
    Statement(db,
              "DELETE FROM outbox WHERE key_tag <> ?1 AND session IN"
              " (SELECT session FROM outbox WHERE key_tag <> ?1 GROUP BY session HAVING MAX(created) < ?2)")
        .Bind(keyTag)
        .Bind(clock() - kOtherKeyRetentionSeconds)
        .Run();
  } catch (const OutboxFault& fault) {
    Fail("PruneOtherKeys", fault.code, fault.text);
    return 0;
  }
  const std::int64_t dropped = sqlite3_changes64(db);
  if (dropped > 0) {
    WriteLog(LogError, "Outbox PruneOtherKeys: " + std::to_string(dropped) +
                           " unsent records of another key, older than 30 days, dropped");
  }
  return dropped;
}

std::string Outbox::KeyTag(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (unsigned int i = 0; i < size; ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0x0F];
  }
  return tag;
}

void Outbox::Fail(const std::string& operation, int code, const std::string& text) {
  sqlite3_close_v2(db);  // every statement is finalised by now, so this closes the file
  db = nullptr;
  std::string entry = "Outbox " + operation + ": " + text;
  const int primary = code & 0xFF;
  std::error_code error;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    entry += "; the file is in use and stays where it is";
  } else if (fs::is_regular_file(file, error)) {
    const fs::path aside = BrokenName(file, clock());
    fs::rename(file, aside, error);
    if (error) {
      entry += "; renaming the file aside failed: " + error.message();
    } else {
      entry += "; the file is kept as " + aside.filename().string();
      for (const char* suffix : kSideFiles) {
        fs::path side = file, sideAside = aside;
        side += suffix;
        sideAside += suffix;
        std::error_code ignored;
        if (fs::exists(side, ignored)) fs::rename(side, sideAside, ignored);
      }
    }
  }
  WriteLog(LogError, entry + "; unsent records stay in memory only");
}
