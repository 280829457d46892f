// Group commit of message files. One flush of their file systems makes the data of a whole group
// durable, then each staged file gets its name in framing order. Naming is itself the free-name
// test: a name that exists (file or folder) makes the next number be tried, and no status query
// comes before it.
#include "split/delivery/group_naming.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/limits.h"
#include "core/path_builder.h"
#include "folders/unique_name.h"
#include "history/store.h"

namespace finvsort::split {
namespace {

using config::FolderId;
using config::FolderPath;
using report::MessageId;

// The name a message would get now, found by the status query: the name its failure report shows.
void ReportedName(const char* base, char (&path)[kScratchPathSize]) {
  PathBuilder built(base);
  int number = 0;
  (void)folders::MakeUniqueMessageName(built, number);
  const std::size_t length = std::min(built.size(), sizeof path - 1);
  std::memcpy(path, built.c_str(), length);
  path[length] = '\0';
}

}  // namespace

ResultCode GroupNaming::ConfirmLock() {
  if (platform::StopRequested()) {
    return ReportStopped();
  }
  return lock_.Confirm() ? ResultCode::kOk : ReportLockLost();
}

ResultCode GroupNaming::ReportStopped() {
  reporter_.ShowText(MessageId::kRunStopped, true);
  return ResultCode::kStopped;
}

ResultCode GroupNaming::ReportLockLost() {
  // Removed or replaced: another run may be at work on the folder now, under a lock of its own.
  reporter_.ShowText(MessageId::kLockLost, true);
  reporter_.ShowName(lock_.Path(), true);
  return ResultCode::kLockUnusable;
}

void GroupNaming::ReportFailure(const char* base, int osError, MessageId failureText) {
  char reported[kScratchPathSize];
  ReportedName(base, reported);
  reporter_.ShowStepFailure(MessageId::kWriting, reported, true, osError, failureText);
}

// The message's name part, behind its folder's text, with the folder it goes to.
NameStem GroupNaming::StemOf(const StagedMessage& message) const {
  const int folderLength = config::FolderLength(config_, message.folder);
  const int start = std::min(folderLength, message.nameEnd);
  return NameStem{static_cast<int>(message.folder), message.base + start,
                  static_cast<std::size_t>(message.nameEnd - start)};
}

ResultCode GroupNaming::NameGroup(StagingTables& tables, int index, const RowsBefore& before) {
  StagedGroup& group = tables.Table(index);
  group.named = 0;
  group.recorded = 0;
  ResultCode result =
      group.count == 0 && !before.alongside ? ResultCode::kOk : ReadyGroup(tables, index, before);
  if (result == ResultCode::kOk && group.count > 0) {
    result = NameMessages(tables, index);
  }
  if (result != ResultCode::kOk) {
    // The one way a group fails: what is not named is dropped, after the failure's report.
    group.Drop(group.named);
    return result;
  }
  if (group.count > 0) {
    lastNamedTable_ = group.claimedTable;
  }
  group.count = 0;
  // The group's rows are committed after the next flush, which makes its names durable.
  return ResultCode::kOk;
}

ResultCode GroupNaming::ReadyGroup(StagingTables& tables, int index, const RowsBefore& before) {
  StagedGroup& group = tables.Table(index);
  const bool broken = journal_ != nullptr && journal_->Broken();
  int reserveError = 0;
  bool reserved = true;
  if (journal_ != nullptr && !broken) {
    // The journal's room for the group's lines first: a full disk stops it before any name.
    for (int i = 0; i < group.count && reserved; ++i) {
      reserved = journal_->ReserveMessage(group.messages[i].base, &reserveError);
    }
    reserved = reserved && journal_->CommitReservation(&reserveError);
  }
  // One flush for the whole group: its data is durable before any of its names appears.
  unsigned folders = dirtyFolders_;
  for (int i = 0; i < group.count; ++i) {
    folders |= 1U << static_cast<unsigned>(group.messages[i].folder);
  }
  int osError = 0;
  const bool synced = !broken && reserved && SyncFolders(group, folders, &osError);
  if (before.alongside) {
    // Everything from here on may report or touch the history: the scribe is done first.
    before.done->Await();
    if (*before.result != ResultCode::kOk) {
      return *before.result;  // the history's failure, reported by the scribe
    }
  }
  if (broken || recorder_->Failed()) {
    // Nothing more is named from this source (a failed history: in this run); the failure was
    // reported.
    return ResultCode::kIoFailed;
  }
  if (!reserved) {
    return JournalFailed(reserveError);
  }
  if (!synced) {
    char reported[kScratchPathSize];
    ReportedName(group.messages[0].base, reported);
    reporter_.ShowStepFailure(MessageId::kWriting, reported, true, osError,
                              MessageId::kFileWriteFailed);
    return ResultCode::kIoFailed;
  }
  dirtyFolders_ = 0;
  // The keys are claimed before the names, and shown to other runs by the commit below.
  const bool claimedAhead = std::exchange(group.claimed, false);
  if (const ResultCode claimed =
          Guards() && !claimedAhead ? ClaimKeys(tables, index, 0) : ResultCode::kOk;
      claimed != ResultCode::kOk) {
    return claimed;
  }
  // The flush made the names of the group before durable: now, and not before, its rows may be
  // committed, and they are on the disk before any name of this group is given.
  if (const ResultCode rows = CommitRowsAfterFlush(group.claimedTable - 1);
      rows != ResultCode::kOk) {
    return rows;
  }
  // The lock is confirmed after the flush, which may take long, and right before the names.
  if (const ResultCode locked = ConfirmLock(); locked != ResultCode::kOk) {
    return locked;
  }
  if (journal_ != nullptr && !journal_->RecordDurable(&osError)) {
    // The names of the group before are durable, but the journal cannot say so: none of this
    // group is named.
    return JournalFailed(osError);
  }
  return ResultCode::kOk;
}

ResultCode GroupNaming::NameMessages(StagingTables& tables, int index) {
  StagedGroup& group = tables.Table(index);
  namedDigests_.Clear();
  for (int i = 0; i < group.count; ++i) {
    StagedMessage& message = group.messages[i];
    const int slot = StagingTables::SlotOf(index, i);
    bool skipped = false;
    ResultCode result = Guards() && recorder_->ClaimOf(slot) == history::ClaimState::kLiveElsewhere
                            ? AwaitOtherRun(tables, index, i)
                            : ResultCode::kOk;
    if (result == ResultCode::kOk) {
      result = SkipIfResent(tables, index, i, skipped);
    }
    if (result == ResultCode::kOk && !skipped) {
      result = NameMessage(message, slot, group.rowsWaiting);
      if (result == ResultCode::kOk && group.rowsWaiting && Guards() && !message.aloneInTable) {
        (void)namedDigests_.Add(message.digest, i, i + 1);
      }
    }
    if (result != ResultCode::kOk) {
      return result;
    }
    group.named = i + 1;
  }
  return ResultCode::kOk;
}

// Gives one staged message its name: the plain one or the next free number. kOk; kNoFreeName,
// kCannotOpen or kLockUnusable after the report.
ResultCode GroupNaming::NameMessage(StagedMessage& message, int slot, bool rowWaits) {
  // Each name waits for the lock's file at its name, not only each group: a run that lost its lock
  // names nothing more, so that a run that took the folder since meets no name made behind it.
  if (platform::StopRequested()) {
    return ReportStopped();
  }
  if (!lock_.ConfirmBeforeName()) {
    return ReportLockLost();
  }
  PathBuilder path(message.base, static_cast<std::size_t>(message.nameEnd));
  const NameStem stem = StemOf(message);
  // A stem named before goes on after the number it chose last, once its plain name is taken:
  // every number up to that one was taken when it was chosen.
  const int lastNumber = stems_.LastNumber(stem);
  int number = 0;
  bool firstTry = true;
  for (;;) {
    path.Truncate(static_cast<std::size_t>(message.nameEnd));
    if (folders::MakeUniqueMessageName(path, number, folders::NeverTaken) != ResultCode::kOk) {
      reporter_.ShowText(MessageId::kNoUniqueName, true);
      path.Truncate(static_cast<std::size_t>(message.nameEnd));
      reporter_.ShowName(path.c_str(), true);
      return ResultCode::kNoFreeName;
    }
    int osError = 0;
    // The m line before each try that is meant to give the name; not before the plain name of a
    // stem named before, which is taken unless someone removed its file since.
    const bool meantToSucceed = !firstTry || lastNumber < 0;
    if (journal_ != nullptr && meantToSucceed &&
        !journal_->RecordNameIntent(message.position, message.digest, message.identity,
                                    path.c_str(), &osError)) {
      return JournalFailed(osError);  // before the name: nothing is named that it cannot tell of
    }
    if (message.file.Name(path.c_str(), linkRoute_, &osError)) {
      break;
    }
    if (!platform::IsAlreadyExists(osError)) {
      reporter_.ShowStepFailure(MessageId::kWriting, path.c_str(), true, osError,
                                MessageId::kFileOpenFailed);
      return ResultCode::kCannotOpen;
    }
    number = firstTry && lastNumber >= 0 ? lastNumber + 1 : number + 1;
    firstTry = false;
  }
  reporter_.ShowTextAndName(MessageId::kWriting, path.c_str(), true);
  reporter_.Tally().NoteMessage(message.kind, report::MessageOutcome::kWritten);
  stems_.Remember(stem, number);
  ++namedInSplit_;
  MarkWritten(message.folder);
  if (journal_ != nullptr) {
    MarkWritten(FolderId::kSource);
    int osError = 0;
    if (!journal_->RecordMessage(message.position, message.digest, path.c_str(), &osError)) {
      // This message stays delivered; the next run writes it once more, and no other.
      return JournalFailed(osError);
    }
  }
  if (rowWaits) {
    // (Recorded by RecordWaitingRows; a name always fits the scratch path's room.)
    const std::size_t length = std::min(path.size(), sizeof message.named - 1);
    std::memcpy(message.named, path.c_str(), length);
    message.named[length] = '\0';
    return ResultCode::kOk;
  }
  return recorder_->RecordWritten(slot, path.c_str());
}

// Reports a journal line that could not be written: nothing more is delivered from the source.
ResultCode GroupNaming::JournalFailed(int osError) {
  reporter_.ShowFailure(osError, true, MessageId::kJournalNotWritten);
  return ResultCode::kIoFailed;
}

// Flushes the file system of every folder whose bit is set; folders on one device once.
bool GroupNaming::SyncFolders(StagedGroup& group, unsigned folders, int* osError) {
  std::uint64_t synced[kFolderCount] = {};
  int syncedCount = 0;
  for (int index = 0; index < kFolderCount; ++index) {
    if ((folders & (1U << static_cast<unsigned>(index))) == 0) {
      continue;
    }
    const auto folder = static_cast<FolderId>(index);
    const PathBuilder path = FolderPath(config_, folder);
    platform::FileIdentity identity;
    int ignored = 0;
    const bool known =
        platform::IdentityOfPath(path.size() == 0 ? "." : path.c_str(), &identity, &ignored);
    bool done = false;
    for (int i = 0; known && i < syncedCount; ++i) {
      done = done || synced[i] == identity.device;
    }
    if (done) {
      continue;
    }
    if (!platform::SyncFileSystem(path.c_str(), osError) &&
        !(platform::IsOutOfDescriptors(*osError) && SyncThroughStaged(group, folder, osError))) {
      return false;
    }
    if (known) {
      synced[syncedCount++] = identity.device;
    }
  }
  return true;
}

// A table that took every handle leaves none to open a folder with: one of its own staged files
// in that folder flushes the file system instead. false when the folder holds none of them.
bool GroupNaming::SyncThroughStaged(StagedGroup& group, FolderId folder, int* osError) {
  for (int i = 0; i < group.count; ++i) {
    if (group.messages[i].folder == folder) {
      return group.messages[i].file.SyncFileSystem(osError);
    }
  }
  return false;
}

ResultCode GroupNaming::CommitRowsAfterFlush(std::int64_t committedTable) {
  if (!recorder_->Records() || recorder_->Failed()) {
    return ResultCode::kOk;  // a failed history was reported, and the run ends
  }
  recorder_->NoteNamesDurable();
  recorder_->NoteClaimsWritten(committedTable);
  return recorder_->CommitGroup();
}

ResultCode GroupNaming::MakeDurable(StagedGroup& staging) {
  int osError = 0;
  if (dirtyFolders_ != 0) {
    if (!SyncFolders(staging, dirtyFolders_, &osError)) {
      reporter_.ShowFailure(osError, true, MessageId::kFileWriteFailed);
      return ResultCode::kIoFailed;
    }
    dirtyFolders_ = 0;
  }
  // Every name given is durable now (none was given since the last flush when none was dirty).
  if (const ResultCode rows = CommitRowsAfterFlush(lastNamedTable_); rows != ResultCode::kOk) {
    return rows;
  }
  if (journal_ != nullptr && !journal_->Broken()) {
    if (!journal_->RecordDurable(&osError)) {
      return JournalFailed(osError);
    }
    MarkWritten(FolderId::kSource);
  }
  return ResultCode::kOk;
}

bool GroupNaming::FlushForRows(StagedGroup& staging) {
  int osError = 0;
  if (dirtyFolders_ != 0 && !SyncFolders(staging, dirtyFolders_, &osError)) {
    return false;
  }
  dirtyFolders_ = 0;
  recorder_->NoteNamesDurable();
  return true;
}

}  // namespace finvsort::split
