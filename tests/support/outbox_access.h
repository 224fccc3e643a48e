#pragma once
// What tests may reach inside an Outbox: its connection, to make the disk look full (a page limit)
// or to plant a row the outbox itself would never write.

#include <sqlite3.h>

#include <string>

#include "server/outbox.h"

struct OutboxTestAccess {
  // Runs one statement on the outbox's connection; false when it fails.
  static bool Execute(Outbox& outbox, const std::string& sql) {
    return sqlite3_exec(outbox.db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // No further page may be added to the file: the next change that needs one fails as on a full disk.
  static bool FillDisk(Outbox& outbox) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(outbox.db, "PRAGMA page_count", -1, &count, nullptr) != SQLITE_OK) return false;
    const bool read = sqlite3_step(count) == SQLITE_ROW;
    const long long pages = read ? sqlite3_column_int64(count, 0) : 0;
    sqlite3_finalize(count);
    return read && Execute(outbox, "PRAGMA max_page_count = " + std::to_string(pages));
  }
};
