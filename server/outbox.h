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
// Faults: an outbox that cannot be opened, is corrupt, or cannot be written (a full disk) writes one
// ERROR entry, has its file renamed aside ("outbox.db.broken-YYYYMMDD-HHMMSS", never deleted) and
// reports itself unavailable from then on; every later call does nothing and reports failure, and
// the caller goes on with messages in memory only. A file held by another program is left where it
// is. Nothing here throws or ends the program.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/net_msg.h"

struct sqlite3;

// One ordered message as the outbox keeps it.
struct OutboxRecord {
  std::int64_t id = 0;                  // order number, given by Append
  std::string kind;                     // "new_session", "stop" or "end"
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
  // commit. Returns the row's order number, or 0 when nothing was stored: the outbox is unavailable,
  // or the JSON body cannot be written (a string that is not UTF-8; the message could not be sent
  // either).
  std::int64_t Append(const OutboxRecord& record, const std::string& keyTag);
  // Drops a row whose message has been completed. True when the row is gone.
  bool Remove(std::int64_t id);
  // Writes the service's name of a session into every row of that session. Call it before the
  // session's "new_session" row is removed, so that no row of the session is left without it.
  bool SetSessionName(std::int64_t session, const std::string& name);
  // The rows made under the key with this tag, oldest first.
  std::vector<OutboxRecord> Pending(const std::string& keyTag);
  // All rows, of every key; 0 when unavailable.
  std::int64_t Count();
  // Drops the sessions of other keys whose last row is older than the retention period, with one
  // log entry when any went. Returns how many rows went.
  std::int64_t PruneOtherKeys(const std::string& keyTag);

  // A session reference used by no row in the file, and by no earlier call: rows of an earlier run
  // keep theirs, so a session name received after a restart reaches only its own rows.
  std::int64_t NextSessionRef() { return nextSessionRef++; }

  // Hex SHA-256 of the key's bytes.
  static std::string KeyTag(const std::string& key);

 private:
  friend struct OutboxTestAccess;  // tests/support/outbox_access.h

  // Ends the outbox after a failed operation: one ERROR entry, the connection closed, the file
  // renamed aside unless another program holds it.
  void Fail(const std::string& operation, int code, const std::string& text);

  std::filesystem::path file;
  Clock clock;
  sqlite3* db = nullptr;
  std::int64_t nextSessionRef = 1;
};
