#pragma once
// What the program's SQLite files share: a failed step as a fault with SQLite's code, prepared
// statements and transactions that clean up after themselves, an opening that lets nothing in the
// file run, and the renaming of a damaged file out of the way.
//
// The files lie in the working folder, which any program of the user can write, and this program
// runs with administrator rights: whatever is read from them is untrusted.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace sqlite_file {

// A failed step of an operation: the SQLite result code and the text for the log.
struct Fault {
  int code;
  std::string text;
};

// Throws Fault when `result` is not `expected`.
void Check(sqlite3* db, int result, int expected = SQLITE_OK);

// One prepared statement with its parameters bound in order, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement() { sqlite3_finalize(statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(std::int64_t value);
  Statement& Bind(const std::string& text);
  Statement& BindBlob(const std::string& bytes);
  // A NaN is kept as NULL (SQLite's own rule).
  Statement& BindReal(double value);
  Statement& BindNull();

  // True while a row is there to read; false once the statement is done.
  bool Step();
  void Run() {
    while (Step()) {
    }
  }
  void Reset();

  bool IsNull(int column) const { return sqlite3_column_type(statement, column) == SQLITE_NULL; }
  bool IsInteger(int column) const { return sqlite3_column_type(statement, column) == SQLITE_INTEGER; }
  bool IsReal(int column) const { return sqlite3_column_type(statement, column) == SQLITE_FLOAT; }
  bool IsBlob(int column) const { return sqlite3_column_type(statement, column) == SQLITE_BLOB; }
  std::int64_t Integer(int column) const { return sqlite3_column_int64(statement, column); }
  double Real(int column) const { return sqlite3_column_double(statement, column); }
  std::string Bytes(int column) const;

 private:
  sqlite3* db;
  sqlite3_stmt* statement = nullptr;
  int bound = 0;
};

void Execute(sqlite3* db, const char* sql);

// One write transaction: committed by Commit, rolled back when left without (SQLite may have
// rolled it back itself after a full disk or an I/O error).
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db(db) { Execute(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() { Execute(db, "COMMIT"); }

 private:
  sqlite3* db;
};

// Opens a file of ours so that nothing in it can run: defensive mode (no writing to the schema or
// to SQLite's own pages by SQL), schema functions untrusted, no triggers and no views, every cell's
// size checked against its page, values capped at `maxValueBytes`, and the file held exclusively
// (a second program in the same folder finds it busy). Throws Fault; `db` is set even then,
// for the caller to close.
void OpenDefensively(const std::filesystem::path& path, sqlite3*& db, int maxValueBytes);

// How much a commit waits for the disk.
enum class Durability {
  EveryCommit,  // synchronous=FULL: a commit that has returned survives a power cut
  Normal,       // synchronous=NORMAL: the last commits may be lost to a power cut, never the file
};

// OpenDefensively, then write-ahead-log mode with the given durability and a quick check of the
// whole file. Throws Fault: SQLITE_READONLY for a file that cannot be written (SQLite would fall back
// to reading it), SQLITE_CANTOPEN when the log is refused, SQLITE_CORRUPT for a damaged file; a file
// that is no database fails at the first read.
void OpenForWriting(const std::filesystem::path& path, sqlite3*& db, int maxValueBytes, Durability durability);

// True for a failure of the place rather than of the file (a full disk, an I/O error, a busy or
// locked file, a folder that cannot be written): the file stays where it is.
bool IsPlaceFailure(int code);

// What SetAsideName puts between a file's name and the moment it was set aside.
inline constexpr char kSetAsideMark[] = ".broken-";
// The side files SQLite may leave beside a file of ours.
inline constexpr const char* kSideFiles[] = {"-wal", "-journal", "-shm"};

// A name beside `file` that is not taken yet for a damaged file set aside at `seconds` (UTC):
// "outbox.db.broken-20261216-154200", with "-2", "-3", ... added when that one exists.
std::filesystem::path SetAsideName(const std::filesystem::path& file, std::int64_t seconds);

// Renames a file of ours with the side files SQLite may have left beside it. False (with the
// reason) when the file itself stays.
bool RenameWithSideFiles(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason);

}  // namespace sqlite_file
