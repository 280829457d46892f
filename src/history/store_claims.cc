// The resend guard's claims in SQLite: a key is taken by an insert that does nothing when a claim
// is there, inside the run's write transaction, so that no other run can take or look at it in
// between. A claim is a row of a few dozen bytes: its keys are in no order, so each table's claims
// touch pages all over the table, and small rows keep those pages few.
#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "history/history_facts.h"
#include "history/store.h"
#include "history/store_connection.h"
#include "history/store_queries.h"

namespace finvsort::history {
namespace {

// Binds a key as the claims' statements take it first.
void BindKey(sqlite3_stmt* statement, const GuardKey& key) {
  (void)sqlite3_bind_int(statement, 1, key.kind);
  (void)sqlite3_bind_blob(statement, 2, key.value, static_cast<int>(GuardKey::kSize),
                          SQLITE_STATIC);
}

}  // namespace

// The row found carries the claim's run, two flags and its table, from which the state is picked.
// With no row, other is left as it was.
bool Store::LookClaim(const GuardKey& key, std::int64_t run, const char* holder, ClaimState& state,
                      ClaimHolder* other, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kLookClaim);
  // SQLite keeps only a pointer to the key's bytes (SQLITE_STATIC), so key must stay alive until
  // the step is done. It fills parameters 1 and 2; the rest count from 3.
  BindKey(s, key);
  BindText(s, 3, holder);
  (void)sqlite3_bind_int64(s, 4, run);
  const int status = sqlite3_step(s);
  // Stands when no row is found and also when the step fails, so state means something only when
  // the call returns true.
  state = ClaimState::kGone;
  if (status == SQLITE_ROW) {
    other->run = sqlite3_column_int64(s, 0);
    other->table = sqlite3_column_int64(s, 3);
    // The order decides: a run's own claim is kOwn even once its table is committed, and another
    // run's committed claim is kWritten even when that run has stopped.
    if (other->run == run) {
      state = ClaimState::kOwn;
    } else if (sqlite3_column_int(s, 1) != 0) {
      state = ClaimState::kWritten;
    } else {
      state = sqlite3_column_int(s, 2) != 0 ? ClaimState::kStopped : ClaimState::kLiveElsewhere;
    }
  }
  (void)sqlite3_reset(s);
  return status == SQLITE_ROW || status == SQLITE_DONE || c.Fail(error);
}

bool Store::Claim(const GuardKey& key, std::int64_t run, std::int64_t seq, const char* holder,
                  ClaimState& state, ClaimHolder* other, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kClaimKey);
  BindKey(s, key);
  (void)sqlite3_bind_int64(s, 3, run);
  (void)sqlite3_bind_int64(s, 4, seq);
  if (!c.Finish(s, error)) {
    return false;
  }
  // An insert that met an existing claim succeeds too, with 0 changes; only the count tells the
  // two apart, and it must be read before another statement changes rows.
  if (sqlite3_changes(c.db) == 1) {
    state = ClaimState::kFresh;
    *other = ClaimHolder{run, seq};
    return true;
  }
  // When run 7 claimed the key in table 3 and meets it again in table 4, the claim stays as it
  // was: state is kOwn and other says run 7, table 3.
  return LookClaim(key, run, holder, state, other, error);
}

bool Store::TakeOverClaim(const GuardKey& key, std::int64_t run, std::int64_t seq,
                          std::int64_t other, bool& taken, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kTakeOverClaim);
  BindKey(s, key);
  (void)sqlite3_bind_int64(s, 3, run);
  (void)sqlite3_bind_int64(s, 4, seq);
  (void)sqlite3_bind_int64(s, 5, other);
  const int status = sqlite3_step(s);
  (void)sqlite3_reset(s);
  // A row means the claim was taken. Without one, taken is false both when the claim changed hands
  // and when the step failed; the return value separates these.
  taken = status == SQLITE_ROW;
  return status == SQLITE_ROW || status == SQLITE_DONE || c.Fail(error);
}

bool Store::ReleaseClaim(const GuardKey& key, std::int64_t run, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kReleaseClaim);
  BindKey(s, key);
  (void)sqlite3_bind_int64(s, 3, run);
  return c.Finish(s, error);
}

bool Store::ReleaseClaims(std::int64_t run, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kReleaseClaims);
  (void)sqlite3_bind_int64(s, 1, run);
  return c.Finish(s, error);
}

bool Store::EnterClaimant(std::int64_t run, const char* holder, int leaseSeconds,
                          StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kEnterClaimant);
  (void)sqlite3_bind_int64(s, 1, run);
  BindText(s, 2, holder);
  (void)sqlite3_bind_int(s, 3, leaseSeconds);
  return c.Finish(s, error);
}

// Makes claims count as deliveries for other runs: with committed 4, LookClaim gives them kWritten
// for tables 3 and 4, but not yet for 5. So committed may name a table only after its rows are
// committed.
bool Store::RenewClaimant(std::int64_t run, std::int64_t committed, int leaseSeconds,
                          StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kRenewClaimant);
  (void)sqlite3_bind_int64(s, 1, run);
  (void)sqlite3_bind_int64(s, 2, committed);
  (void)sqlite3_bind_int(s, 3, leaseSeconds);
  return c.Finish(s, error);
}

// Claims have no foreign key to this row, so they do not go with it; ReleaseClaims removes them.
bool Store::LeaveClaimant(std::int64_t run, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kLeaveClaimant);
  (void)sqlite3_bind_int64(s, 1, run);
  return c.Finish(s, error);
}

// Can be called for every run: with run 3 noted, a call for run 9 leaves 3 in place.
bool Store::NoteRowOrder(std::int64_t run, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kNoteRowOrder);
  (void)sqlite3_bind_int64(s, 1, run);
  return c.Finish(s, error);
}

bool Store::AdoptClaims(std::int64_t run, const char* holder, std::int64_t seq, bool& adopted,
                        StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kAdoptClaims);
  (void)sqlite3_bind_int64(s, 1, run);
  BindText(s, 2, holder);
  (void)sqlite3_bind_int64(s, 3, seq);
  if (!c.Finish(s, error)) {
    return false;
  }
  // Read before the second statement, whose own changes would replace the count.
  adopted = sqlite3_changes(c.db) > 0;
  // Dropped only after the claims have moved: the holder is stored in the claimant row alone, so
  // without it a stopped run's claims could no longer be found by holder.
  s = c.Ready(kDropStoppedClaimants);
  (void)sqlite3_bind_int64(s, 1, run);
  BindText(s, 2, holder);
  return c.Finish(s, error);
}

bool Store::FindWrittenPending(const char* sha256, EarlierMessage& earlier, bool& found,
                               StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kFindWrittenPending);
  BindText(s, 1, sha256);
  const int status = sqlite3_step(s);
  found = status == SQLITE_ROW;
  if (found) {
    // A waiting row has no id in messages until MovePending gives it one, so 0 marks that there is
    // none to refer to.
    earlier.id = 0;
    // Copied before the reset, after which the statement's column texts are no longer valid.
    CopyEarlier(s, 0, earlier);
  }
  (void)sqlite3_reset(s);
  return status == SQLITE_ROW || status == SQLITE_DONE || c.Fail(error);
}

}  // namespace finvsort::history
