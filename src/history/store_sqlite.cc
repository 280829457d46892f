// The history database through SQLite: WAL journal, one prepared statement per question, and the
// schema version in PRAGMA user_version. Here the connection, its opening and its transactions;
// the rows in store_rows.cc, the claims in store_claims.cc, the export in store_export.cc.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "history/schema.h"
#include "history/store.h"
#include "history/store_connection.h"
#include "history/store_queries.h"

namespace finvsort::history {

// Stands here because delete needs the full Connection, which the header only declares.
void Store::ConnectionDeleter::operator()(Connection* connection) const noexcept {
  delete connection;
}

namespace {

// A checkpoint copies every page written since the last one back into the database: they come
// seldom, and the cache holds the indexes of a large batch while its rows move into them.
constexpr std::int64_t kAutoCheckpointBytes = std::int64_t{40} * 1024 * 1024;

// The page size of a new history. The indexes a source's rows move into are keyed by digests,
// names and numbers in no order, so the move touches pages all over them: larger pages are fewer
// to split and to write into the journal (a move of 37,000 rows takes about a sixth less than
// with 4 KiB pages). A history made with other pages keeps them.
constexpr char kNewPageSize[] = "PRAGMA page_size = 16384";

// The page cache, in KiB: the run's memory stays the same whatever the batch holds. A move of a
// large source into the indexes then reads some pages back from the journal (where the cache
// spilled them) instead of keeping every index page it touched: the file system's cache serves
// them, and the journal keeps one frame per page of the move however often it spills.
constexpr char kCacheSize[] = "PRAGMA cache_size = -8192";

}  // namespace

int Store::Connection::NoteCommit(void* connection, sqlite3* db, const char* name, int frames) {
  Connection& c = *static_cast<Connection*>(connection);
  c.walBytes = frames * c.pageSize;
  if (c.walBytes >= kAutoCheckpointBytes) {
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

namespace {

// The full path of a name that reaches its folder through the folder's descriptor: the name
// itself. SQLite's own would resolve the descriptor's link into the folder's path text and open
// that, which another account may have changed since the folder was opened. The journal and
// shared-memory files are named from it, so they too are made in the folder held; SQLite's
// system VFS opens each with O_NOFOLLOW.
int FullPathAsGiven(sqlite3_vfs* /*vfs*/, const char* name, int capacity, char* out) {
  const std::size_t length = std::strlen(name);
  if (name[0] != '/' || length + 1 > static_cast<std::size_t>(capacity)) {
    return SQLITE_CANTOPEN;
  }
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

}  // namespace

bool Store::Connection::RegisterAsGiven() {
  const sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
  if (system == nullptr) {
    return false;
  }
  // A copy of the system's VFS (its own data included, which its calls read) under a name no other
  // connection of the process has.
  asGiven = *system;
  (void)std::snprintf(vfsName, sizeof vfsName, "finvsort-as-given-%p", static_cast<void*>(this));
  asGiven.zName = vfsName;
  asGiven.pNext = nullptr;
  asGiven.xFullPathname = &FullPathAsGiven;
  vfsRegistered = sqlite3_vfs_register(&asGiven, 0) == SQLITE_OK;
  return vfsRegistered;
}

Store::Store() = default;
Store::~Store() = default;

// Each outcome of Open other than kOpened drops the connection, so one that exists is ready for
// use.
bool Store::IsOpen() const {
  return connection_ != nullptr;
}

Store::OpenOutcome Store::Open(const char* path, bool create, StoreError& error, bool asGiven) {
  connection_.reset(new Connection);
  Connection& c = *connection_;
  if (asGiven && !c.RegisterAsGiven()) {
    CopyText("no VFS", error.text, sizeof error.text);
    connection_.reset();
    return OpenOutcome::kFailed;
  }
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path, &c.db, flags, asGiven ? c.vfsName : nullptr) != SQLITE_OK) {
    if (c.db == nullptr) {
      CopyText("out of memory", error.text, sizeof error.text);
    } else {
      (void)c.Fail(error);
    }
    connection_.reset();
    return OpenOutcome::kFailed;
  }
  (void)sqlite3_extended_result_codes(c.db, 1);
  // The last connection to close would remove the journal and its index, and a reader without
  // the right to write the folder could not make them again.
  int keep = 1;
  c.keepsJournal = sqlite3_file_control(c.db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep) == SQLITE_OK;
  // Before anything is read: another run with the same history (from another source folder) may
  // hold it. The wait is short at the open, whose caller waits on and tells why (WaitWhenBusy).
  (void)sqlite3_busy_timeout(c.db, kOpeningBusyWait);
  std::int64_t schema = c.AskNumber("PRAGMA user_version");
  if (schema < 0) {
    (void)c.Fail(error);
    connection_.reset();
    return OpenOutcome::kFailed;
  }
  if (schema > kSchemaVersion) {
    connection_.reset();
    return OpenOutcome::kTooNew;
  }
  if (schema == 0 && !create) {
    connection_.reset();
    return OpenOutcome::kEmpty;
  }
  // WAL: readers (the export, the sqlite3 shell) never wait for a run, and a commit appends.
  // What the history deletes (the rows of pending_messages and report_parts, once moved) is kept
  // elsewhere in it: deleted bytes are cleared where their page is written anyway, but a page that
  // only becomes free is not written once more to clear it (Debian's SQLite clears it by default).
  // (The page size holds only if set before the journal mode, which writes the first page.)
  if ((schema == 0 && !c.Execute(kNewPageSize, error)) ||
      !c.Execute("PRAGMA journal_mode = WAL", error) ||
      !c.Execute("PRAGMA synchronous = NORMAL", error) || !c.Execute(kCacheSize, error) ||
      !c.Execute("PRAGMA secure_delete = FAST", error)) {
    connection_.reset();
    return OpenOutcome::kFailed;
  }
  c.pageSize = c.AskNumber("PRAGMA page_size");
  (void)sqlite3_wal_hook(c.db, &Connection::NoteCommit, &c);
  if (schema == 0) {
    static_assert(kSchemaVersion == 1, "the version set here follows kSchemaVersion");
    // Another run may have made the tables since the version was read: asked again once this
    // connection alone writes.
    if (!c.Execute("BEGIN IMMEDIATE", error)) {
      connection_.reset();
      return OpenOutcome::kFailed;
    }
    schema = c.AskNumber("PRAGMA user_version");
    if (schema < 0 || schema > kSchemaVersion ||
        (schema == 0 &&
         (!c.Execute(kCreateSchema, error) || !c.Execute("PRAGMA user_version = 1", error))) ||
        !c.Execute("COMMIT", error)) {
      if (schema < 0) {
        (void)c.Fail(error);
      }
      const bool tooNew = schema > kSchemaVersion;
      connection_.reset();
      return tooNew ? OpenOutcome::kTooNew : OpenOutcome::kFailed;
    }
  }
  if (!c.Execute(kCreateClaims, error)) {
    connection_.reset();
    return OpenOutcome::kFailed;
  }
  for (int query = 0; query < kQueryCount; ++query) {
    if (sqlite3_prepare_v3(c.db, kQueries[query], -1, SQLITE_PREPARE_PERSISTENT,
                           &c.statements[query], nullptr) != SQLITE_OK) {
      (void)c.Fail(error);
      connection_.reset();
      return OpenOutcome::kFailed;
    }
  }
  return OpenOutcome::kOpened;
}

void Store::WaitWhenBusy(int milliseconds) {
  (void)sqlite3_busy_timeout(connection_->db, milliseconds);
}

const char* Store::VfsName() const {
  return connection_ != nullptr && connection_->vfsRegistered ? connection_->vfsName : nullptr;
}

bool Store::Begin(bool durable, StoreError& error) {
  Connection& c = *connection_;
  if (durable != c.durable) {
    // Only outside a transaction may the setting change.
    if (!c.Execute(durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL", error)) {
      return false;
    }
    c.durable = durable;
  }
  // IMMEDIATE takes the write lock now: the wait for another run, up to 30000 ms, happens here and
  // not at a write halfway through the group.
  return c.Execute("BEGIN IMMEDIATE", error);
}

bool Store::Commit(StoreError& error) {
  return connection_->Execute("COMMIT", error);
}

// Asks SQLite instead of keeping a flag, because some errors make SQLite roll back by itself.
bool Store::InTransaction() const {
  return connection_ != nullptr && sqlite3_get_autocommit(connection_->db) == 0;
}

// Does nothing without a connection or an open transaction, so it can follow any failure.
void Store::Rollback() {
  if (InTransaction()) {
    (void)sqlite3_exec(connection_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

bool Store::TakeLargeJournal(std::int64_t bytes) {
  Connection& c = *connection_;
  if (c.walBytes < bytes) {
    return false;
  }
  c.walBytes = 0;
  return true;
}

void CheckpointDatabase(const char* path, const char* vfs) {
  sqlite3* db = nullptr;
  // A connection meets the write-ahead log only at its first read: until then a checkpoint finds
  // no log and does nothing.
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, vfs) == SQLITE_OK &&
      sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) ==
          SQLITE_OK) {
    // Not the last connection: its close leaves the journal where it is.
    (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  (void)sqlite3_close(db);  // null is harmless
}

std::int64_t Store::LastRow() const {
  return sqlite3_last_insert_rowid(connection_->db);
}

}  // namespace finvsort::history
