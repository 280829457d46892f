// The history's rows through SQLite: runs and their report, sources, and the messages of a
// source, pending until they move into place.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/position.h"
#include "history/history_facts.h"
#include "history/store.h"
#include "history/store_connection.h"
#include "history/store_queries.h"

namespace finvsort::history {

// Returns the new run's id through id, which stays as it was when the insert fails. The texts are
// bound without a copy, so they must live until Finish has stepped the statement.
bool Store::InsertRun(const RunRow& row, std::int64_t& id, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kInsertRun);
  BindText(s, 1, row.started);
  BindText(s, 2, row.host);
  BindText(s, 3, row.account);
  BindText(s, 4, row.parameterFile);
  BindText(s, 5, row.version);
  if (!c.Finish(s, error)) {
    return false;
  }
  // Read before any other insert on this connection replaces it.
  id = sqlite3_last_insert_rowid(c.db);
  return true;
}

// The length is bound with the text, so the text needs no terminating null. It must stay in place
// until the call returns.
bool Store::AddReportPart(std::int64_t run, std::int64_t part, const char* text, std::size_t length,
                          StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kAddReportPart);
  (void)sqlite3_bind_int64(s, 1, run);
  (void)sqlite3_bind_int64(s, 2, part);
  (void)sqlite3_bind_text64(s, 3, text, length, SQLITE_STATIC, SQLITE_UTF8);
  return c.Finish(s, error);
}

// Closes a run in two statements: the first joins its parts into runs.report, the second deletes
// them. Parts 0 "ab" and 1 "cd" give "abcd"; a run without parts gets an empty text, not NULL.
bool Store::EndRun(std::int64_t run, const char* ended, int result, std::int64_t lost,
                   StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kEndRun);
  (void)sqlite3_bind_int64(s, 1, run);
  BindText(s, 2, ended);
  (void)sqlite3_bind_int(s, 3, result);
  (void)sqlite3_bind_int64(s, 4, lost);
  if (!c.Finish(s, error)) {
    return false;
  }
  // Only after the join has succeeded: the parts are its one source.
  s = c.Ready(kDropReportParts);
  (void)sqlite3_bind_int64(s, 1, run);
  return c.Finish(s, error);
}

// Deletes one part and stores lost as the run's whole figure, not as an amount to add. EndRun
// later overwrites it with its own.
bool Store::DropReportPart(std::int64_t run, std::int64_t part, std::int64_t lost,
                           StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kDropReportPart);
  (void)sqlite3_bind_int64(s, 1, run);
  (void)sqlite3_bind_int64(s, 2, part);
  if (!c.Finish(s, error)) {
    return false;
  }
  s = c.Ready(kSetReportLost);
  (void)sqlite3_bind_int64(s, 1, run);
  (void)sqlite3_bind_int64(s, 2, lost);
  return c.Finish(s, error);
}

// A null identity, path or outcome matches no row, because the query compares these with "=";
// fault code and digest are compared with IS, where NULL equals NULL.
bool Store::IsLeftUnchanged(const LeftSource& left, bool& unchanged, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kFindLeftSource);
  BindText(s, 1, left.identity);
  BindText(s, 2, left.path);
  BindText(s, 3, left.outcome);
  // Code 0 is left unbound, and Ready has cleared the old value, so it is compared as NULL.
  if (left.faultCode != 0) {
    (void)sqlite3_bind_int(s, 4, left.faultCode);
  }
  BindText(s, 5, left.sha256);
  const int status = sqlite3_step(s);
  unchanged = status == SQLITE_ROW;
  (void)sqlite3_reset(s);
  // No row is an answer too: the call succeeds with unchanged false. Any other status is an error.
  return status == SQLITE_ROW || status == SQLITE_DONE || c.Fail(error);
}

// Called before UpsertSource, this makes the upsert insert a fresh row instead of taking over the
// one that held the identity, unless that row is keep.
bool Store::ReleaseIdentity(const char* identity, std::int64_t keep, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kReleaseIdentity);
  BindText(s, 1, identity);
  (void)sqlite3_bind_int64(s, 2, keep);
  return c.Finish(s, error);
}

// A row with the same identity is reused: it keeps its id, archive path and digest, while its
// outcome goes back to 'handling' and its fault code to NULL.
bool Store::UpsertSource(const SourceRow& row, std::int64_t& id, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kUpsertSource);
  (void)sqlite3_bind_int64(s, 1, row.run);
  BindText(s, 2, row.identity);
  BindText(s, 3, row.path);
  (void)sqlite3_bind_int64(s, 4, row.size);
  BindText(s, 5, row.recorded);
  // RETURNING gives one row for an insert and an update alike, so anything else here is a failure.
  if (sqlite3_step(s) != SQLITE_ROW) {
    (void)sqlite3_reset(s);
    return c.Fail(error);
  }
  // Taken from the row, since an update does not set the last insert rowid. Finish then steps past
  // this row to the end.
  id = sqlite3_column_int64(s, 0);
  return c.Finish(s, error);
}

// A null archivePath or sha256 keeps the stored value, but faultCode 0 clears the stored code to
// NULL. A source id without a row changes nothing and still returns true.
bool Store::SetSourceOutcome(std::int64_t source, const char* outcome, int faultCode,
                             const char* archivePath, const char* sha256, const char* recorded,
                             StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kSetSourceOutcome);
  (void)sqlite3_bind_int64(s, 1, source);
  BindText(s, 2, outcome);
  if (faultCode != 0) {
    (void)sqlite3_bind_int(s, 3, faultCode);
  }
  BindText(s, 4, archivePath);
  BindText(s, 5, sha256);
  BindText(s, 6, recorded);
  return c.Finish(s, error);
}

// Looks in both the moved and the pending messages, so the answer is the same before and after
// MovePending.
bool Store::HasMessage(std::int64_t source, Position position, bool& has, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kHasMessage);
  (void)sqlite3_bind_int64(s, 1, source);
  (void)sqlite3_bind_int64(s, 2, position);
  const int status = sqlite3_step(s);
  has = status == SQLITE_ROW;
  (void)sqlite3_reset(s);
  return status == SQLITE_ROW || status == SQLITE_DONE || c.Fail(error);
}

// Searches moved messages only and gives the one with the lowest id, leaving out the message at
// source and position itself. Without a match, earlier is not touched.
bool Store::FindWritten(const char* sha256, std::int64_t source, Position position,
                        EarlierMessage& earlier, bool& found, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kFindWritten);
  BindText(s, 1, sha256);
  (void)sqlite3_bind_int64(s, 2, source);
  (void)sqlite3_bind_int64(s, 3, position);
  const int status = sqlite3_step(s);
  found = status == SQLITE_ROW;
  if (found) {
    earlier.id = sqlite3_column_int64(s, 0);
    // Before the reset, which ends the life of the column texts.
    CopyEarlier(s, 1, earlier);
  }
  (void)sqlite3_reset(s);
  return status == SQLITE_ROW || status == SQLITE_DONE || c.Fail(error);
}

// Looks up a pending message by its rowid. Source, position and digest must match as well, so a
// rowid that has since gone to another message finds nothing. earlier.id is not set: a pending row
// has no id in messages yet.
bool Store::FindPending(std::int64_t row, std::int64_t source, Position position,
                        const char* sha256, EarlierMessage& earlier, bool& found,
                        StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kFindPending);
  (void)sqlite3_bind_int64(s, 1, row);
  (void)sqlite3_bind_int64(s, 2, source);
  (void)sqlite3_bind_int64(s, 3, position);
  BindText(s, 4, sha256);
  const int status = sqlite3_step(s);
  found = status == SQLITE_ROW;
  if (found) {
    CopyEarlier(s, 0, earlier);
  }
  (void)sqlite3_reset(s);
  return status == SQLITE_ROW || status == SQLITE_DONE || c.Fail(error);
}

bool Store::AppendPending(const MessageRow& row, StoreError& error) {
  return connection_->AppendPending(row, error);
}

// The three statements stop at the first failure and undo nothing themselves; that is left to the
// caller's transaction.
bool Store::MovePending(StoreError& error) {
  const Connection& c = *connection_;
  // The order matters: repeats are resolved by joining the moved rows with the pending ones, so
  // both must be there. A repeats of -4 names position -1 - (-4) = 3 of the same source and
  // becomes that row's id.
  return c.Finish(c.Ready(kMovePending), error) && c.Finish(c.Ready(kResolveRepeats), error) &&
         c.Finish(c.Ready(kDropPending), error);
}

bool Store::Connection::AppendPending(const MessageRow& row, StoreError& error) const {
  const Connection& c = *this;
  sqlite3_stmt* s = c.Ready(kAppendPending);
  (void)sqlite3_bind_int64(s, 1, row.run);
  (void)sqlite3_bind_int64(s, 2, row.source);
  (void)sqlite3_bind_int64(s, 3, row.position);
  (void)sqlite3_bind_int64(s, 4, row.length);
  BindText(s, 5, row.kind);
  BindText(s, 6, row.path);
  BindText(s, 7, row.sha256);
  BindText(s, 8, row.outcome);
  // 0 means no repeat and is stored as NULL. A positive value is an id in messages, a negative one
  // is -1 - position: position 0 becomes -1, so it cannot be mistaken for none.
  if (row.repeats != 0) {
    (void)sqlite3_bind_int64(s, 9, row.repeats);
  }
  BindText(s, 10, row.seller);
  BindText(s, 11, row.number);
  BindText(s, 12, row.date);
  BindText(s, 13, row.total);
  BindText(s, 14, row.recorded);
  return c.Finish(s, error);
}

}  // namespace finvsort::history
