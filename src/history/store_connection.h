// The store's SQLite connection and the helpers its statements share: included only by the store's
// own files, where SQLite is.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

#include "history/store.h"
#include "history/store_queries.h"

namespace finvsort::history {

// Copies text (null for none) into out of capacity bytes, cut where it does not fit.
inline void CopyText(const char* text, char* out, std::size_t capacity) {
  const std::size_t length = text == nullptr ? 0 : std::strlen(text);
  const std::size_t kept = length < capacity ? length : capacity - 1;
  if (kept > 0) {
    std::memcpy(out, text, kept);
  }
  out[kept] = '\0';
}

struct Store::Connection {
  sqlite3* db = nullptr;
  // For a path that must be taken as given: the system's VFS under a name of this connection's,
  // its full path the name itself (see FullPathAsGiven). Registered while the connection lives.
  sqlite3_vfs asGiven{};
  char vfsName[40] = {};
  bool vfsRegistered = false;
  sqlite3_stmt* statements[kQueryCount] = {};
  bool durable = false;       // the synchronous setting in force is FULL
  bool keepsJournal = false;  // the write-ahead journal stays, emptied, when it closes
  std::int64_t pageSize = 0;  // the database's, in bytes
  std::int64_t walBytes = 0;  // the bytes of the journal's pages at the last commit

  // After each commit (SQLite's wal_autocheckpoint in place): notes the journal's size, and
  // checkpoints once it is large.
  static int NoteCommit(void* connection, sqlite3* db, const char* name, int frames);

  ~Connection() {
    for (sqlite3_stmt*& statement : statements) {
      (void)sqlite3_finalize(statement);  // null is harmless
      statement = nullptr;
    }
    if (keepsJournal) {
      // The close's checkpoint then empties the journal it keeps.
      (void)sqlite3_exec(db, "PRAGMA journal_size_limit = 0", nullptr, nullptr, nullptr);
    }
    (void)sqlite3_close(db);
    if (vfsRegistered) {
      (void)sqlite3_vfs_unregister(&asGiven);
    }
  }

  // Registers the VFS that takes the path as given; false when SQLite has no VFS to build on.
  bool RegisterAsGiven();

  bool Fail(StoreError& error) const {
    error.osError = sqlite3_system_errno(db);
    error.busy = (sqlite3_errcode(db) & 0xFF) == SQLITE_BUSY;
    CopyText(sqlite3_errmsg(db), error.text, sizeof error.text);
    return false;
  }

  bool Execute(const char* sql, StoreError& error) const {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail(error);
  }

  // The number a pragma answers with; -1 when it cannot be read.
  std::int64_t AskNumber(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    std::int64_t number = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      number = sqlite3_column_int64(statement, 0);
    }
    (void)sqlite3_finalize(statement);
    return number;
  }

  // The statement of a query, reset and unbound for new values.
  sqlite3_stmt* Ready(Query query) const {
    sqlite3_stmt* statement = statements[query];
    (void)sqlite3_reset(statement);
    (void)sqlite3_clear_bindings(statement);
    return statement;
  }

  bool AppendPending(const MessageRow& row, StoreError& error) const;

  // Runs a statement that gives no row. The reset after it ends its read of the database.
  bool Finish(sqlite3_stmt* statement, StoreError& error) const {
    const int status = sqlite3_step(statement);
    (void)sqlite3_reset(statement);
    return status == SQLITE_DONE || Fail(error);
  }
};

// The earlier message's path and time from the columns pathColumn and the one after it.
inline void CopyEarlier(sqlite3_stmt* statement, int pathColumn, EarlierMessage& earlier) {
  CopyText(reinterpret_cast<const char*>(sqlite3_column_text(statement, pathColumn)), earlier.path,
           sizeof earlier.path);
  CopyText(reinterpret_cast<const char*>(sqlite3_column_text(statement, pathColumn + 1)),
           earlier.recorded, sizeof earlier.recorded);
}

// Binds text (null for NULL) without a copy.
inline void BindText(sqlite3_stmt* statement, int index, const char* text) {
  if (text == nullptr) {
    (void)sqlite3_bind_null(statement, index);
  } else {
    // The caller's buffer outlives the step: SQLite need not copy it.
    (void)sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
  }
}

}  // namespace finvsort::history
