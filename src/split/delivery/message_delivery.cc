// The delivery as the splitter sees it: a message is staged into the table being filled, a full
// table goes to the pipeline, and NameDue waits for the table in flight and names the rest.
#include "split/delivery/message_delivery.h"

#include <cstring>

#include "core/limits.h"

namespace finvsort::split {

using config::FolderId;
using config::FolderPath;
using report::MessageId;

Delivery::Delivery(const config::RunConfig& config, report::Reporter& reporter,
                   const FolderHandles& folders, platform::FolderLock& lock,
                   history::Recorder& recorder)
    : config_(config),
      folders_(folders),
      naming_(config, reporter, lock, recorder),
      pipeline_(tables_, naming_) {}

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

ResultCode Delivery::OpenStaged(FolderId folder, MessageKind kind, const PathBuilder& base,
                                Position position, platform::StagedFile** file) {
  if (tables_.Staging().count >= groupSize_) {
    if (const ResultCode handed = pipeline_.HandOff(); handed != ResultCode::kOk) {
      return handed;
    }
  }
  StagedMessage& message = tables_.Next();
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
  if (!created && (tables_.Staging().count > 0 || pipeline_.Flying())) {
    // Out of descriptors, perhaps: the files that wait are named and closed, then once more.
    if (const NamingOutcome named = NameDue(); named.result != ResultCode::kOk) {
      return named.result;
    }
    return OpenStaged(folder, kind, base, position, file);
  }
  if (!created) {
    naming_.ReportFailure(message.base, osError, MessageId::kFileOpenFailed);
    return ResultCode::kCannotOpen;
  }
  *file = &message.file;
  return ResultCode::kOk;
}

ResultCode Delivery::FinishStaged(const char* digest) {
  StagedMessage& message = tables_.Next();
  int osError = 0;
  // (Who the file is goes into the journal before each name is tried: the name found holding
  // this file, not merely its bytes, is its delivery.)
  if (!message.file.Identity(&message.identity, &osError) ||
      !message.file.FinishWriting(&osError)) {
    return AbandonStaged(osError, MessageId::kFileCloseFailed);
  }
  std::memcpy(message.digest, digest, sizeof message.digest - 1);
  message.digest[sizeof message.digest - 1] = '\0';
  StagedGroup& group = tables_.Staging();
  Recorder().FinishMessage(StagingTables::SlotOf(tables_.StagingIndex(), group.count),
                           message.digest);
  ++group.count;
  return ResultCode::kOk;
}

ResultCode Delivery::AbandonStaged(int osError, MessageId failureText) {
  // The failed message leaves the table first: naming the others must not name it. Its slot
  // lies behind the filled ones, so naming them leaves it as it is.
  StagedMessage& failed = tables_.Next();
  failed.file.Discard();
  if (const NamingOutcome named = NameDue(); named.result != ResultCode::kOk) {
    return named.result;
  }
  naming_.ReportFailure(failed.base, osError, failureText);
  return ResultCode::kIoFailed;
}

NamingOutcome Delivery::NameDue() {
  NamingOutcome outcome;
  if (const ResultCode flown = pipeline_.Await(); flown != ResultCode::kOk) {
    // The table in flight failed (reported). What was staged behind it is dropped: named one
    // table at a time, the failure would have come before it was staged.
    StagedGroup& staging = tables_.Staging();
    outcome.droppedBehindFailure = staging.count;
    staging.Drop(0);
    outcome.result = flown;
  } else {
    outcome.result = pipeline_.NameStagingHere();
  }
  outcome.namedInSplit = naming_.NamedInSplit();
  return outcome;
}

}  // namespace finvsort::split
