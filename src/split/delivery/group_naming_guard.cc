// The naming's side of the history and the resend guard: the rows of a table named while its rows
// wait, a message whose bytes were delivered before dropped instead of named, and the claims of a
// table's keys, taken before its names; a message that another run at work has claimed waits for
// that run, which names it, after this run has made its own names durable and recorded them, so
// that no two runs wait on each other.
#include <cstring>

#include "core/result_code.h"
#include "history/history_facts.h"
#include "history/pending_digests.h"
#include "history/recorder.h"
#include "history/store.h"
#include "history/utf8_text.h"
#include "platform/platform_delivery.h"
#include "report/messages.h"
#include "report/reporter.h"
#include "split/delivery/group_naming.h"
#include "split/delivery/staging_table.h"

namespace finvsort::split {

ResultCode GroupNaming::RecordWaitingRows(StagingTables& tables, int index) {
  StagedGroup& group = tables.Table(index);
  if (!group.rowsWaiting) {
    return ResultCode::kOk;
  }
  group.rowsWaiting = false;
  for (int i = group.recorded; i < group.named; ++i) {
    const StagedMessage& message = group.messages[i];
    const int slot = StagingTables::SlotOf(index, i);
    if (const ResultCode recorded = message.resent ? recorder_->RecordResent(slot, message.repeats)
                                    : message.found
                                        ? recorder_->RecordFoundWritten(slot, message.named)
                                        : recorder_->RecordWritten(slot, message.named);
        recorded != ResultCode::kOk) {
      return recorded;
    }
  }
  return ResultCode::kOk;
}

ResultCode GroupNaming::SkipIfResent(StagingTables& tables, int index, int at, bool& skipped) {
  skipped = false;
  if (!Guards()) {
    return ResultCode::kOk;
  }
  StagedGroup& group = tables.Table(index);
  StagedMessage& message = group.messages[at];
  const int slot = StagingTables::SlotOf(index, at);
  history::EarlierMessage earlier;
  bool found = false;
  ResultCode result = recorder_->FindEarlier(slot, earlier, found);
  if (result != ResultCode::kOk) {
    return result;
  }
  if (!found && recorder_->ClaimOf(slot) == history::ClaimState::kWritten &&
      recorder_->TakenOverPath(slot)[0] != '\0') {
    // A run that stopped named it and its claim was taken over: the file is its delivery, as a
    // journal's line would have said.
    const char* path = recorder_->TakenOverPath(slot);
    message.file.Discard();
    reporter_.ShowTextAndName(report::MessageId::kAlreadyWritten, path, true);
    reporter_.Tally().NoteMessage(message.kind, report::MessageOutcome::kAlreadyWritten);
    skipped = true;
    ++namedInSplit_;
    MarkWritten(message.folder);  // that name, too, is flushed before its row commits
    if (group.rowsWaiting) {
      message.found = true;  // recorded with the table's rows, in its order
      std::memcpy(message.named, path, sizeof message.named);
      return ResultCode::kOk;
    }
    return recorder_->RecordFoundWritten(slot, path);
  }
  if (!found && recorder_->ClaimOf(slot) == history::ClaimState::kWritten) {
    // Another run recorded it written: its row still waits for that run's source's end.
    result = recorder_->FindWrittenElsewhere(slot, earlier, found);
    found = true;  // the claim says written whatever the notice can show of it
  }
  if (result != ResultCode::kOk) {
    return result;
  }
  // Every recorded row came before the messages of this table whose rows wait: only when none is
  // found may one of those be the first.
  const history::DigestTable<kDeliveryGroupSize>::Entry* before =
      found || !group.rowsWaiting || message.aloneInTable ? nullptr
                                                          : namedDigests_.Find(message.digest, at);
  // (The table keys the digest by its first bytes: the whole of it is confirmed here.)
  if (before != nullptr &&
      std::strcmp(group.messages[before->position].digest, message.digest) == 0) {
    const StagedMessage& first = group.messages[before->position];
    // As its row will hold it: its name as stored, named today, known by its position.
    (void)history::StoredText(first.named, earlier.path, sizeof earlier.path);
    char today[history::Recorder::kDateSize];
    recorder_->Today(today);
    std::memcpy(earlier.recorded, today, sizeof today);
    earlier.id = -1 - first.position;
    found = true;
  }
  if (!found) {
    return ResultCode::kOk;
  }
  message.file.Discard();
  // In the place of its "Skrivs " line: the earlier file, spelt as the tool spelt it then, and
  // the day it was written.
  char shown[sizeof earlier.path + 16];
  history::FromUtf8ToLatin9(earlier.path, shown, sizeof earlier.path);
  const std::size_t length = std::strlen(shown);
  shown[length] = ' ';
  constexpr std::size_t kDateLength = 10;  // "2026-12-24" of the ISO 8601 time
  std::memcpy(shown + length + 1, earlier.recorded, kDateLength);
  shown[length + 1 + kDateLength] = '\0';
  reporter_.ShowTextAndName(report::MessageId::kMessageResent, shown, true);
  reporter_.Tally().NoteMessage(message.kind, report::MessageOutcome::kResent);
  skipped = true;
  // Settled as a named one is: a source whose messages were all delivered before is archived.
  ++namedInSplit_;
  if (group.rowsWaiting) {
    message.resent = true;  // recorded with the table's rows, in its order
    message.repeats = earlier.id;
    return ResultCode::kOk;
  }
  return recorder_->RecordResent(slot, earlier.id);
}

void GroupNaming::MarkDigestsAloneInTable(StagedGroup& group) {
  aheadDigests_.Clear();
  for (int i = 0; i < group.count; ++i) {
    // (A digest that is none is never found, alone or not.)
    group.messages[i].aloneInTable = aheadDigests_.Add(group.messages[i].digest, i, i + 1);
  }
  for (int i = 0; i < group.count; ++i) {
    StagedMessage& message = group.messages[i];
    // Alike in the table's key is enough to be searched as before.
    message.aloneInTable = message.aloneInTable && aheadDigests_.Find(message.digest, i) == nullptr;
  }
}

ResultCode GroupNaming::ClaimKeys(StagingTables& tables, int index, int from) {
  StagedGroup& group = tables.Table(index);
  if (from == 0) {
    group.claimedTable = recorder_->BeginClaimedTable();
  }
  for (int i = from; i < group.count; ++i) {
    if (const ResultCode claimed = recorder_->ClaimMessage(
            StagingTables::SlotOf(index, i), group.claimedTable, group.messages[i].base);
        claimed != ResultCode::kOk) {
      return claimed;
    }
  }
  return ResultCode::kOk;
}

ResultCode GroupNaming::AwaitOtherRun(StagingTables& tables, int index, int at) {
  StagedGroup& group = tables.Table(index);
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
    // (group.named is at: the messages before it are named, or skipped as delivered before.)
    result = RecordWaitingRows(tables, index);
    group.rowsWaiting = true;  // the rest of the table's rows still wait
    group.recorded = at;
  }
  // The claims of the messages not named yet go, and those of the table named so far say written.
  for (int i = at + 1; result == ResultCode::kOk && i < group.count; ++i) {
    result = recorder_->ReleaseClaim(StagingTables::SlotOf(index, i));
  }
  const std::int64_t namedTable = group.claimedTable;
  if (result == ResultCode::kOk) {
    result = CommitRowsAfterFlush(namedTable);
  }
  // The rest of the table is claimed anew, as a table of its own.
  group.claimedTable = recorder_->BeginClaimedTable();
  bool gaveUp = false;
  const int slot = StagingTables::SlotOf(index, at);
  if (result == ResultCode::kOk) {
    result = recorder_->AwaitClaim(slot, group.claimedTable, group.messages[at].base, gaveUp);
  }
  if (result == ResultCode::kOk && gaveUp) {
    // That run holds it for longer than three leases: the source stays for a later run.
    reporter_.ShowText(report::MessageId::kClaimHeldElsewhere, true);
    result = ResultCode::kCannotOpen;
  }
  // Shown to other runs at once; the wait may have been long, so the lock is confirmed before
  // the next name.
  if (result == ResultCode::kOk) {
    result = ClaimKeys(tables, index, at + 1);
  }
  if (result == ResultCode::kOk) {
    result = CommitRowsAfterFlush(namedTable);
  }
  return result == ResultCode::kOk ? ConfirmLock() : result;
}

}  // namespace finvsort::split
