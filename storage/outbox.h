#pragma once
// The outbox: the ordered messages ("new_session", "stop", "end") kept in one SQLite file in the
// working folder from the moment they are handed over until their reply completes them, so that a
// program that is closed, crashes or loses power loses none of them.
//
// What a row holds:
// - an order number that only ever grows (rows go out in this order);
// - the message kind and the message itself without the account key: the form fields, or the JSON
//   body of a stop record, with their "key" member taken out. The key is put in again when the
//   message is sent, so it never lands on the disk;
// - the local reference of the session the message belongs to, and the service's name of that
//   session once known. A message made before the service named its session is stored without
//   the name; the name arrives with the reply to the session's "new_session" and is written into
//   every row of the session (SetSessionName), so that it still reaches them after a restart;
// - a tag of the key the message was made under (hex SHA-256 of the key's UTF-8 bytes). A row is
//   sent only under the key it was made under.
//
// Rows of another key: after a user logs in with another key, the first account's rows wait in the
// file and go out, in their order, when that key is logged in again. They are kept for 30 days after
// their session's last row was written: PruneOtherKeys, called once a key has been accepted, drops
// the sessions of other keys that are older than that, whole, with one log entry saying how many
// rows went. A user who wants them gone sooner logs in with that key once (they are sent), or
// deletes "outbox.db" while the program is closed (that drops every unsent record).
//
// Durability: every change is one transaction, committed with synchronous=FULL in write-ahead-log
// mode, so a commit that has returned survives a power cut. The file is held with an exclusive
// lock while the program runs; a second program in the same folder finds it busy.
//
// A write that fails without damage (a full disk, an I/O error, a busy or locked file) keeps the
// file where it is. The outbox goes on in memory: rows added are kept there and handed out by
// Pending, removed rows are no longer handed out, names reach their rows, and the changes are
// written to the file later, at the first call after a pause that doubles from 2 s up to 60 s, and
// once more when the outbox is closed. Removals and names go first, in a commit of their own: they
// need no new space, so an accepted record is not left to go out again after a restart while the
// disk stays full; removals that still fail at the close are written in place of the rows' pages,
// without the write-ahead log, which needs no free byte at all. One ERROR entry starts such a streak, one says when writing works again, and one
// at the close says what could not be written in the end.
//
// Damage (a file that is no database, corrupt, or whose schema is not exactly the outbox's) is set
// aside: the file is renamed "outbox.db.broken-YYYYMMDD-HHMMSS" (never deleted), with one ERROR
// entry, and a new outbox takes its place. The rows that can still be read from a file set aside
// are taken back into the outbox once (at once when it happened during the run, else at the next
// Open); one entry says how many came back from which file. The outbox notes the file's name in
// the commit that brings its rows in (table taken_back), so that no file is taken back twice, and
// only then renames it with ".taken-back" added, which is for the eye: a rename that fails lets no
// row come back again. When the file cannot be renamed aside or no new outbox can be made, the
// records this run completes are remembered and left out when the rows come back, which is tried
// again after the same pauses as a failed write and at the close; only a close that still fails
// leaves the file to the next start as it is (one entry says how many completed records then go out
// again). A file that cannot be opened at all (held by another program, a folder
// that cannot be written) leaves the outbox unavailable: every later call does nothing and reports
// failure, and the caller goes on with messages in memory only. Nothing here throws or ends the
// program.
//
// The file lies in a folder any program of the user can write, and this program runs with
// administrator rights: it is opened in SQLite's defensive mode with the schema untrusted and cell
// sizes checked, its schema must be exactly the one created here, and every row is checked before
// it is handed out (storage/outbox_row.h); a row that fails is skipped with one entry.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/form_fields.h"
#include "wire/record_kind.h"

struct sqlite3;

// One ordered message as the outbox keeps it.
struct OutboxRecord {
  std::int64_t id = 0;                  // order number, given by Append
  RecordKind kind = RecordKind::NewSession;  // a kept kind: new_session, stop or end
  FormFields fields;                    // the form, without "key" (empty for a JSON body)
  std::optional<nlohmann::json> body;   // the JSON body, without "key" (stop records)
  std::int64_t session = 0;             // local reference of the session (NextSessionRef)
  std::string sessionName;              // the service's name of the session; empty until known
};

class Outbox {
 public:
  // Seconds since 1970-01-01 UTC: the age of rows and the time stamp of a renamed file.
  using Clock = std::function<std::int64_t()>;
  static std::int64_t SystemSeconds();

  // How long rows of another key are kept after their session's last row was written.
  static constexpr std::int64_t kOtherKeyRetentionSeconds = 30 * 24 * 60 * 60;

  explicit Outbox(std::filesystem::path file = "outbox.db", Clock clock = SystemSeconds);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Opens or creates the file. False (after the one log entry) when the outbox is unavailable.
  bool Open();
  bool available() const { return db != nullptr; }

  // Stores the record (its `id` is ignored, "key" members are taken out) as the newest row, in one
  // commit (or in memory while writing fails). Returns the row's order number, or 0 when nothing was
  // stored: the outbox is unavailable, or the JSON body cannot be written (a string that is not
  // UTF-8; the message could not be sent either).
  std::int64_t Append(const OutboxRecord& record, const std::string& keyTag);
  // Drops a row whose message has been completed. True when the row is gone (from the file, or while
  // writing fails from what the outbox hands out, and from the file once writing works again).
  bool Remove(std::int64_t id);
  // Writes the service's name of a session into every row of that session. Call it before the
  // session's "new_session" row is removed, so that no row of the session is left without it.
  bool SetSessionName(std::int64_t session, const std::string& name);
  // The rows made under the key with this tag that pass the row check, oldest first.
  std::vector<OutboxRecord> Pending(const std::string& keyTag);
  // All rows, of every key; 0 when unavailable.
  std::int64_t Count();
  // How many rows each session has, of every key (by session reference); empty when unavailable.
  std::map<std::int64_t, std::int64_t> RowsBySession();
  // A row that PruneOtherKeys dropped.
  struct PrunedRow {
    std::int64_t id = 0;
    std::int64_t session = 0;
    // None for a row whose kind column names none of the kept kinds (one that never passed the row
    // check: no version of this program wrote it).
    std::optional<RecordKind> kind;
  };
  // Drops the sessions of other keys whose last row is older than the retention period, with one
  // log entry when any went. Returns how many rows went; `pruned`, when given, receives them, oldest
  // first, so that whoever counts the records can tell why they are gone.
  std::int64_t PruneOtherKeys(const std::string& keyTag, std::vector<PrunedRow>* pruned = nullptr);

  // A session reference used by no row in the file, and by no earlier call: rows of an earlier run
  // keep theirs, so a session name received after a restart reaches only its own rows.
  std::int64_t NextSessionRef() { return nextSessionRef++; }

 private:
  // A row added while writing fails, not in the file yet.
  struct Unwritten {
    OutboxRecord record;  // without "key"
    std::string keyTag;
    std::int64_t created = 0;
    std::optional<std::string> body;  // the record's body as it is written
  };

  // Opens `file` (created when missing) and checks it; throws OutboxFault.
  void OpenFile();
  // Writes the changes kept in memory, unless a failure streak's pause is still running (or
  // `force`). True when nothing is left in memory.
  bool WriteChanges(bool force = false);
  // After a failed operation: damage sets the file aside and puts a new outbox in its place; any
  // other failure starts (or goes on with) a streak and keeps the file. Returns false.
  bool Failed(const std::string& operation, int code, const std::string& text);
  // Sets the damaged file aside (FinishSetAside), with one log entry that starts with `entry`.
  void SetAside(std::string entry);
  // The steps left of setting `damaged` aside: renaming it, a new outbox in its place, its rows
  // taken back. A step that fails leaves the rest for RetrySetAside. Returns what happened.
  std::string FinishSetAside();
  // Goes on with a set-aside left unfinished, once its pause is over (or `force`).
  void RetrySetAside(bool force = false);
  // Takes the rows of every file set aside earlier into the outbox, each file once.
  void TakeBackSetAside();
  // Takes the readable rows of one file set aside into the outbox; `keepOrder`: with their order
  // numbers and session references (the file was set aside during this run, whose messages still
  // hold them). Rows removed during the run are left out. Returns what happened, for the log.
  std::string TakeBack(const std::filesystem::path& aside, bool keepOrder);
  // At the close, removals that could not be written otherwise: in place, without the log.
  void RemoveInPlace();
  // Ends the outbox: connection closed, every later call does nothing.
  void Close();

  std::filesystem::path file;
  Clock clock;
  sqlite3* db = nullptr;
  std::int64_t nextSessionRef = 1;
  std::int64_t lastId = 0;  // the highest order number given or found

  // Changes not in the file yet: rows added, rows removed, session names.
  std::map<std::int64_t, Unwritten> unwritten;          // by order number
  std::set<std::int64_t> unremoved;                     // order numbers of rows in the file
  std::map<std::int64_t, std::string> unwrittenNames;   // by session reference
  std::set<std::int64_t> skipped;                       // rows in the file that failed the check (logged)
  std::vector<std::filesystem::path> unwrittenMarks;    // files set aside whose rows are in `unwritten`

  // A damaged file whose rows are not in an outbox yet: still in its place (`file`) or renamed aside.
  // Meanwhile `unremoved` gathers the records completed, to be left out when the rows come back.
  std::optional<std::filesystem::path> damaged;

  // The failure streak: the first failure logged, writing tried again from `retryAt` on.
  bool failing = false;
  std::int64_t retryAt = 0;
  std::int64_t pause = 0;
};
