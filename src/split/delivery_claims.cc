// The delivery's side of the resend guard's claims: a table's keys are claimed before its names,
// and a message that another run at work has claimed waits for that run, which names it, after
// this run has made its own names durable and recorded them; so no two runs wait on each other.
#include "split/message_delivery.h"

namespace finvsort::split {

ResultCode Delivery::ClaimKeys(int table, int from) {
  StagedGroup& group = groups_[table];
  if (from == 0) {
    group.claimedTable = history_->BeginClaimedTable();
  }
  for (int i = from; i < group.count; ++i) {
    if (const ResultCode claimed =
            history_->ClaimMessage(SlotOf(table, i), group.claimedTable, group.messages[i].base);
        claimed != ResultCode::kOk) {
      return claimed;
    }
  }
  return ResultCode::kOk;
}

ResultCode Delivery::AwaitOtherRun(StagedGroup& group, int table, int index) {
  // The names given so far become durable and their rows are recorded and committed, with this
  // run's claims of the messages not named yet let go: the other run may be waiting for one.
  int osError = 0;
  if (dirtyFolders_ != 0) {
    if (!SyncFolders(group, dirtyFolders_, &osError)) {
      reporter_.ShowFailure(osError, true, report::MessageId::kFileWriteFailed);
      return ResultCode::kIoFailed;
    }
    dirtyFolders_ = 0;
  }
  ResultCode result = ResultCode::kOk;
  if (group.rowsWaiting) {
    // (group.named is index: the messages before it are named, or skipped as delivered before.)
    result = RecordWaitingRows(table);
    group.rowsWaiting = true;  // the rest of the table's rows still wait
    group.recorded = index;
  }
  // The claims of the messages not named yet go, and those of the table named so far say written.
  for (int i = index + 1; result == ResultCode::kOk && i < group.count; ++i) {
    result = history_->ReleaseClaim(SlotOf(table, i));
  }
  const std::int64_t namedTable = group.claimedTable;
  if (result == ResultCode::kOk) {
    result = CommitRowsAfterFlush(namedTable);
  }
  // The rest of the table is claimed anew, as a table of its own.
  group.claimedTable = history_->BeginClaimedTable();
  bool gaveUp = false;
  const int slot = SlotOf(table, index);
  if (result == ResultCode::kOk) {
    result = history_->AwaitClaim(slot, group.claimedTable, group.messages[index].base, gaveUp);
  }
  if (result == ResultCode::kOk && gaveUp) {
    // That run holds it for longer than three leases: the source stays for a later run.
    reporter_.ShowText(report::MessageId::kClaimHeldElsewhere, true);
    result = ResultCode::kCannotOpen;
  }
  // Shown to other runs at once; the wait may have been long, so the lock is confirmed before
  // the next name.
  if (result == ResultCode::kOk) {
    result = ClaimKeys(table, index + 1);
  }
  if (result == ResultCode::kOk) {
    result = CommitRowsAfterFlush(namedTable);
  }
  return result == ResultCode::kOk ? ConfirmLock() : result;
}

}  // namespace finvsort::split
