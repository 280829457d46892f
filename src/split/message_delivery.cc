// Group commit of message files. The table holds the staged files of up to kDeliveryGroupSize
// messages; one flush of their file systems makes all their data durable, then each gets its name
// in framing order. Naming is itself the free-name test: a name that exists (file or folder)
// makes the next number be tried, and no status query comes before it.
#include "split/message_delivery.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "folders/unique_name.h"

namespace finvsort::split {
namespace {

using config::FolderId;
using config::FolderPath;
using report::MessageId;

// The name a message would get now, found by the status query: the name its failure report shows.
void ReportedName(const char* base, char (&path)[kScratchPathSize]) {
  std::memcpy(path, base, std::strlen(base) + 1);
  int number = 0;
  (void)folders::MakeUniqueMessageName(path, number);
}

}  // namespace

Delivery::Delivery(const config::RunConfig& config, report::Reporter& reporter,
                   const FolderHandles& folders, platform::FolderLock& lock)
    : config_(config), reporter_(reporter), folders_(folders), lock_(lock) {}

ResultCode Delivery::ConfirmLock() {
  return lock_.Confirm() ? ResultCode::kOk : ReportLockLost();
}

ResultCode Delivery::ReportLockLost() {
  // Removed or replaced: another run may be at work on the folder now, under a lock of its own.
  reporter_.ShowText(MessageId::kLockLost, true);
  reporter_.ShowName(lock_.Path(), true);
  return ResultCode::kLockUnusable;
}

void Delivery::Prepare() {
  // The tables' files, the source, the journal, the log, the lock and the listing.
  platform::RaiseOpenFileLimit(kGroupsInFlight * kDeliveryGroupSize + 64);
  RemoveOrphanJournals(config_);
  constexpr char kLeftoverPattern[] = "*.tmp";
  for (int index = 0; index < kFolderCount; ++index) {
    PathBuilder path = FolderPath(config_, static_cast<FolderId>(index));
    const std::size_t folderLength = path.size();
    if (!path.Append(platform::kReservedNamePrefix) || !path.Append(kLeftoverPattern)) {
      continue;
    }
    platform::FolderListing listing;
    if (!listing.Open(path.c_str())) {
      continue;
    }
    platform::ListingEntry entry;
    while (listing.Next(entry)) {
      path.Truncate(folderLength);
      if (entry.isFolder || !path.Append(entry.name)) {
        continue;
      }
      int osError = 0;
      (void)platform::RemoveOwnFile(path.c_str(), &osError);
    }
  }
}

// Reports a message that could not be staged or named: "Skrivs " with the name it would have had,
// the error text and the failure text.
void Delivery::ReportFailure(const char* base, int osError, MessageId failureText) {
  char reported[kScratchPathSize];
  ReportedName(base, reported);
  reporter_.ShowStepFailure(MessageId::kWriting, reported, true, osError, failureText);
}

void Delivery::DropStaged(StagedGroup& group, int from) {
  for (int i = from; i < group.count; ++i) {
    group.messages[i].file.Discard();
  }
  group.count = 0;
  group.claimed = false;
}

// The message's name part, behind its folder's text, with the folder it goes to.
NameStem Delivery::StemOf(const StagedMessage& message) const {
  const int folderLength = config::FolderLength(config_, message.folder);
  const int start = std::min(folderLength, message.nameEnd);
  return NameStem{static_cast<int>(message.folder), message.base + start,
                  static_cast<std::size_t>(message.nameEnd - start)};
}

// Gives one staged message its name: the plain one or the next free number. kOk; kNoFreeName,
// kCannotOpen or kLockUnusable after the report.
ResultCode Delivery::NameMessage(StagedMessage& message, int slot, bool rowWaits) {
  // Each name waits for the lock's file at its name, not only each group: a run that lost its lock
  // names nothing more, so that a run that took the folder since meets no name made behind it.
  if (!lock_.StandsAtName()) {
    return ReportLockLost();
  }
  char path[kScratchPathSize];
  std::memcpy(path, message.base, static_cast<std::size_t>(message.nameEnd) + 1);
  const NameStem stem = StemOf(message);
  // A stem named before goes on after the number it chose last, once its plain name is taken:
  // every number up to that one was taken when it was chosen.
  const int lastNumber = stems_.LastNumber(stem);
  int number = 0;
  bool firstTry = true;
  for (;;) {
    path[message.nameEnd] = '\0';
    if (folders::MakeUniqueMessageName(path, number, folders::NeverTaken) != ResultCode::kOk) {
      reporter_.ShowText(MessageId::kNoUniqueName, true);
      path[message.nameEnd] = '\0';
      reporter_.ShowName(path, true);
      return ResultCode::kNoFreeName;
    }
    int osError = 0;
    if (message.file.Name(path, linkRoute_, &osError)) {
      break;
    }
    if (!platform::IsAlreadyExists(osError)) {
      reporter_.ShowStepFailure(MessageId::kWriting, path, true, osError,
                                MessageId::kFileOpenFailed);
      return ResultCode::kCannotOpen;
    }
    number = firstTry && lastNumber >= 0 ? lastNumber + 1 : number + 1;
    firstTry = false;
  }
  reporter_.ShowTextAndName(MessageId::kWriting, path, true);
  reporter_.Tally().NoteMessage(message.kind, report::MessageOutcome::kWritten);
  stems_.Remember(stem, number);
  ++named_;
  MarkWritten(message.folder);
  if (journal_ != nullptr) {
    MarkWritten(FolderId::kSource);
    int osError = 0;
    if (!journal_->RecordMessage(message.position, message.digest, path, &osError)) {
      // This message stays delivered; the next run writes it once more, and no other.
      return JournalFailed(osError);
    }
  }
  if (history_ == nullptr) {
    return ResultCode::kOk;
  }
  if (rowWaits) {
    std::memcpy(message.named, path, sizeof message.named);  // recorded by RecordWaitingRows
    return ResultCode::kOk;
  }
  return history_->RecordWritten(slot, path);
}

// Reports a journal line that could not be written: nothing more is delivered from the source.
ResultCode Delivery::JournalFailed(int osError) {
  reporter_.ShowFailure(osError, true, MessageId::kJournalNotWritten);
  return ResultCode::kIoFailed;
}

// Flushes the file system of every folder whose bit is set; folders on one device once.
bool Delivery::SyncFolders(StagedGroup& group, unsigned folders, int* osError) {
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
bool Delivery::SyncThroughStaged(StagedGroup& group, FolderId folder, int* osError) {
  for (int i = 0; i < group.count; ++i) {
    if (group.messages[i].folder == folder) {
      return group.messages[i].file.SyncFileSystem(osError);
    }
  }
  return false;
}

ResultCode Delivery::OpenStaged(FolderId folder, MessageKind kind, const PathBuilder& base,
                                Position position, platform::StagedFile** file) {
  if (groups_[staging_].count >= groupSize_) {
    const ResultCode result = HandOff();
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  StagedMessage& message = Staging();
  // (A folder of 240 bytes and a name part within the name budget always fit.)
  const std::size_t nameEnd = std::min(base.size(), sizeof message.base - 1);
  std::memcpy(message.base, base.c_str(), nameEnd);
  message.base[nameEnd] = '\0';
  message.nameEnd = static_cast<int>(nameEnd);
  message.folder = folder;
  message.kind = kind;
  message.position = position;
  message.resent = false;
  message.found = false;
  message.aloneInTable = false;
  int osError = 0;
  const bool created =
      message.file.Create(folders_[folder], FolderPath(config_, folder).c_str(), &osError);
  if (!created && (groups_[staging_].count > 0 || flight_.joinable())) {
    // Out of descriptors, perhaps: the files that wait are named and closed, then once more.
    const ResultCode result = NamePending();
    if (result != ResultCode::kOk) {
      return result;
    }
    return OpenStaged(folder, kind, base, position, file);
  }
  if (!created) {
    ReportFailure(message.base, osError, MessageId::kFileOpenFailed);
    return ResultCode::kCannotOpen;
  }
  *file = &message.file;
  return ResultCode::kOk;
}

ResultCode Delivery::FinishStaged(const char* digest) {
  StagedMessage& message = Staging();
  int osError = 0;
  if (!message.file.FinishWriting(&osError)) {
    return AbandonStaged(osError, MessageId::kFileCloseFailed);
  }
  std::memcpy(message.digest, digest, sizeof message.digest - 1);
  message.digest[sizeof message.digest - 1] = '\0';
  StagedGroup& group = groups_[staging_];
  if (history_ != nullptr) {
    history_->FinishMessage(SlotOf(staging_, group.count), message.digest);
  }
  ++group.count;
  return ResultCode::kOk;
}

ResultCode Delivery::AbandonStaged(int osError, MessageId failureText) {
  // The failed message leaves the table first: naming the others must not name it. Its slot
  // lies behind the filled ones, so naming them leaves it as it is.
  StagedMessage& failed = Staging();
  failed.file.Discard();
  const ResultCode named = NamePending();
  if (named != ResultCode::kOk) {
    return named;
  }
  ReportFailure(failed.base, osError, failureText);
  return ResultCode::kIoFailed;
}

ResultCode Delivery::NamePending() {
  if (const ResultCode settled = Settle(); settled != ResultCode::kOk) {
    return settled;
  }
  if (heldFailure_ != ResultCode::kOk) {
    // The table named in the other thread failed, with nothing staged behind it: as though it
    // had been named here and now.
    const ResultCode failed = heldFailure_;
    heldFailure_ = ResultCode::kOk;
    DropStaged(groups_[staging_], 0);
    return failed;
  }
  groups_[staging_].rowsWaiting = false;
  return NameGroup(staging_, false);
}

// Names the messages of one table: the body of NamePending, also run in the other thread. With
// afterRows, the history rows of the table named before are being recorded meanwhile: the
// journal's room and the flush, which report nothing, are made first, and everything that may
// report or touch the history waits for them. With rowsWaiting the rows of this table are left
// for the caller.
ResultCode Delivery::NameGroup(int index, bool afterRows) {
  StagedGroup& group = groups_[index];
  group.named = 0;
  group.recorded = 0;
  if (group.count == 0) {
    return ResultCode::kOk;
  }
  namedDigests_.Clear();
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
  if (afterRows) {
    rowsRecorded_.acquire();
  }
  if (broken || HistoryFailed()) {
    // Nothing more is named from this source (a failed history: in this run); the failure was
    // reported.
    DropStaged(group, 0);
    return ResultCode::kIoFailed;
  }
  if (!reserved) {
    DropStaged(group, 0);
    return JournalFailed(reserveError);
  }
  if (!synced) {
    char reported[kScratchPathSize];
    ReportedName(group.messages[0].base, reported);
    DropStaged(group, 0);
    reporter_.ShowStepFailure(MessageId::kWriting, reported, true, osError,
                              MessageId::kFileWriteFailed);
    return ResultCode::kIoFailed;
  }
  dirtyFolders_ = 0;
  // The keys are claimed before the names, and shown to other runs by the commit below.
  const bool claimedAhead = std::exchange(group.claimed, false);
  if (const ResultCode claimed = Guards() && !claimedAhead ? ClaimKeys(index, 0) : ResultCode::kOk;
      claimed != ResultCode::kOk) {
    DropStaged(group, 0);
    return claimed;
  }
  // The flush made the names of the group before durable: now, and not before, its rows may be
  // committed, and they are on the disk before any name of this group is given.
  if (const ResultCode rows = CommitRowsAfterFlush(group.claimedTable - 1);
      rows != ResultCode::kOk) {
    DropStaged(group, 0);
    return rows;
  }
  // The lock is confirmed after the flush, which may take long, and right before the names.
  if (const ResultCode locked = ConfirmLock(); locked != ResultCode::kOk) {
    DropStaged(group, 0);
    return locked;
  }
  if (journal_ != nullptr && !journal_->RecordDurable(&osError)) {
    // The names of the group before are durable, but the journal cannot say so: none of this
    // group is named.
    DropStaged(group, 0);
    return JournalFailed(osError);
  }
  for (int i = 0; i < group.count; ++i) {
    StagedMessage& message = group.messages[i];
    const int slot = SlotOf(index, i);
    bool skipped = false;
    ResultCode result = Guards() && history_->ClaimOf(slot) == history::ClaimState::kLiveElsewhere
                            ? AwaitOtherRun(group, index, i)
                            : ResultCode::kOk;
    if (result == ResultCode::kOk) {
      result = SkipIfResent(group, index, i, skipped);
    }
    if (result == ResultCode::kOk && !skipped) {
      result = NameMessage(message, slot, group.rowsWaiting);
      if (result == ResultCode::kOk && group.rowsWaiting && Guards() && !message.aloneInTable) {
        (void)namedDigests_.Add(message.digest, i, i + 1);
      }
    }
    if (result != ResultCode::kOk) {
      DropStaged(group, i);
      return result;
    }
    group.named = i + 1;
  }
  group.count = 0;
  lastNamedTable_ = group.claimedTable;
  // The group's rows are committed after the next flush, which makes its names durable.
  return ResultCode::kOk;
}

ResultCode Delivery::CommitRowsAfterFlush(std::int64_t committedTable) {
  if (history_ == nullptr || history_->Failed()) {
    return ResultCode::kOk;  // a failed history was reported, and the run ends
  }
  history_->NoteNamesDurable();
  history_->NoteClaimsWritten(committedTable);
  return history_->CommitGroup();
}

// The rows of a table named in the other thread, recorded in its order as naming it here would
// have; the next flush lets them be committed. kOk, or the history's failure (reported).
ResultCode Delivery::RecordWaitingRows(int index) {
  StagedGroup& group = groups_[index];
  if (!group.rowsWaiting) {
    return ResultCode::kOk;
  }
  group.rowsWaiting = false;
  for (int i = group.recorded; i < group.named; ++i) {
    const StagedMessage& message = group.messages[i];
    const int slot = SlotOf(index, i);
    if (const ResultCode recorded = message.resent ? history_->RecordResent(slot, message.repeats)
                                    : message.found
                                        ? history_->RecordFoundWritten(slot, message.named)
                                        : history_->RecordWritten(slot, message.named);
        recorded != ResultCode::kOk) {
      return recorded;
    }
  }
  return ResultCode::kOk;
}

int Delivery::TakeNamedCount() {
  const int named = named_;
  named_ = 0;
  return named;
}

ResultCode Delivery::MakeDurableWith(FolderId written) {
  MarkWritten(written);
  return MakeDurable();
}

ResultCode Delivery::MakeDurable() {
  int osError = 0;
  if (dirtyFolders_ != 0) {
    if (!SyncFolders(groups_[staging_], dirtyFolders_, &osError)) {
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

}  // namespace finvsort::split
