// The resend guard's claims in SQLite: a key is taken by an insert that does nothing when a claim
// is there, inside the run's write transaction, so that no other run can take or look at it in
// between.
#include "history/store_connection.h"

namespace finvsort::history {
namespace {

// Binds a key's kind and value as the claims' statements take them first.
void BindKey(sqlite3_stmt* statement, const char* kind, const char* key) {
  BindText(statement, 1, kind);
  BindText(statement, 2, key);
}

// Binds a look at a key's claim by the claimant.
void BindLook(sqlite3_stmt* statement, const char* kind, const char* key,
              const Store::Claimant& claimant) {
  BindKey(statement, kind, key);
  BindText(statement, 3, claimant.holder);
  (void)sqlite3_bind_int64(statement, 4, claimant.run);
}

}  // namespace

bool Store::LookClaim(const char* kind, const char* key, const Claimant& claimant,
                      ClaimState& state, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kLookClaim);
  BindLook(s, kind, key, claimant);
  const int status = sqlite3_step(s);
  state = ClaimState::kGone;
  if (status == SQLITE_ROW) {
    if (sqlite3_column_int64(s, 0) == claimant.run) {
      state = ClaimState::kOwn;
    } else if (sqlite3_column_int(s, 1) != 0) {
      state = ClaimState::kWritten;
    } else {
      state = sqlite3_column_int(s, 2) != 0 ? ClaimState::kExpired : ClaimState::kLiveElsewhere;
    }
  }
  (void)sqlite3_reset(s);
  return status == SQLITE_ROW || status == SQLITE_DONE || c.Fail(error);
}

bool Store::Claim(const char* kind, const char* key, const Claimant& claimant, const char* base,
                  int leaseSeconds, ClaimState& state, char (&earlierBase)[512],
                  StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kClaimKey);
  BindKey(s, kind, key);
  (void)sqlite3_bind_int64(s, 3, claimant.run);
  BindText(s, 4, base);
  (void)sqlite3_bind_int(s, 5, leaseSeconds);
  BindText(s, 6, claimant.holder);
  if (!c.Finish(s, error)) {
    return false;
  }
  if (sqlite3_changes(c.db) == 1) {
    state = ClaimState::kFresh;
    return true;
  }
  if (!LookClaim(kind, key, claimant, state, error)) {
    return false;
  }
  if (state != ClaimState::kExpired) {
    return true;
  }
  // The base the stopped run named under, read before it is replaced.
  s = c.Ready(kLookClaim);
  BindLook(s, kind, key, claimant);
  earlierBase[0] = '\0';
  if (sqlite3_step(s) == SQLITE_ROW) {
    CopyText(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)), earlierBase,
             sizeof earlierBase);
  }
  (void)sqlite3_reset(s);
  s = c.Ready(kTakeOverClaim);
  BindKey(s, kind, key);
  (void)sqlite3_bind_int64(s, 3, claimant.run);
  BindText(s, 4, base);
  (void)sqlite3_bind_int(s, 5, leaseSeconds);
  BindText(s, 6, claimant.holder);
  const int status = sqlite3_step(s);
  (void)sqlite3_reset(s);
  if (status != SQLITE_ROW && status != SQLITE_DONE) {
    return c.Fail(error);
  }
  // (Inside the write transaction nobody else changes it: RETURNING gives the row.)
  state = status == SQLITE_ROW ? ClaimState::kTakenOver : ClaimState::kLiveElsewhere;
  return true;
}

bool Store::MarkClaimWritten(const char* kind, const char* key, std::int64_t run,
                             StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kMarkClaimWritten);
  BindKey(s, kind, key);
  (void)sqlite3_bind_int64(s, 3, run);
  return c.Finish(s, error);
}

bool Store::RenewClaims(std::int64_t run, int leaseSeconds, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kRenewClaims);
  (void)sqlite3_bind_int64(s, 1, run);
  (void)sqlite3_bind_int(s, 2, leaseSeconds);
  return c.Finish(s, error);
}

bool Store::ReleaseClaims(std::int64_t run, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kReleaseClaims);
  (void)sqlite3_bind_int64(s, 1, run);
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
    earlier.id = 0;
    CopyText(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), earlier.path,
             sizeof earlier.path);
    CopyText(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), earlier.recorded,
             sizeof earlier.recorded);
  }
  (void)sqlite3_reset(s);
  return status == SQLITE_ROW || status == SQLITE_DONE || c.Fail(error);
}

}  // namespace finvsort::history
