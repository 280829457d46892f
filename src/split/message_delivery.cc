// Group commit of message files. The table holds the staged files of up to kDeliveryGroupSize
// messages; one flush of their file systems makes all their data durable, then each gets its name
// in framing order. Naming is itself the free-name test: a name that exists (file or folder)
// makes the next number be tried, and no status query comes before it.
//
// The "Skrivs " line of a message is reported when it is named. So that lines keep the order of
// the messages and of everything else reported, ShowMessage names the waiting messages before it
// reports any other line (RunSettings::beforeReport).
#include "split/message_delivery.h"

#include <cstring>

#include "folders/unique_name.h"
#include "split/journal.h"

namespace finvsort::split {
namespace {

using run::FolderId;
using run::MessageId;
using run::ResultCode;
using run::RunSettings;

struct StagedMessage {
  platform::StagedFile file;
  char base[run::kFolderBufferSize] = {};  // folder and name part, without number and extension
  int nameEnd = 0;                         // bytes of base
  FolderId folder = FolderId::kFinvoice;
  int kind = -1;
  run::Position position = -1;  // the declaration's position, the message's key in the journal
};

struct DeliveryTable {
  StagedMessage messages[kDeliveryGroupSize];
  int count = 0;                         // filled slots, in framing order
  ResultCode failure = ResultCode::kOk;  // a failure met while naming for a report in between
  unsigned dirtyFolders = 0;             // FolderId bits of folders to flush
  int named = 0;                         // named since TakeNamedCount
};

DeliveryTable& Table() {
  static DeliveryTable table;  // about 150 KB, once for the process
  return table;
}

bool NeverTaken(const char* /*path*/) {
  return false;
}

// The folder text alone, from the folder buffer (the bytes after it may hold a name).
void CopyFolderText(RunSettings& settings, FolderId folder, char* out) {
  const auto length = static_cast<std::size_t>(run::FolderLength(settings, folder));
  std::memcpy(out, run::FolderText(settings, folder), length);
  out[length] = '\0';
}

void NameForReport(RunSettings& settings);

void ArmReportHook(RunSettings& settings) {
  settings.beforeReport = Table().count > 0 ? NameForReport : nullptr;
}

// Names what waits, for a line that is about to be reported; a failure is kept for the split.
void NameForReport(RunSettings& settings) {
  DeliveryTable& table = Table();
  const ResultCode result = NameStagedMessages(settings);
  if (table.failure == ResultCode::kOk) {
    table.failure = result;
  }
}

// Finds the name a message would get now by the status query, for the report of a failure.
void BuildReportedName(const StagedMessage& message, char* path) {
  std::memcpy(path, message.base, static_cast<std::size_t>(message.nameEnd) + 1);
  int number = 0;
  (void)folders::MakeUniqueMessageName(path, number);
}

void DropStaged(DeliveryTable& table, int from) {
  for (int i = from; i < table.count; ++i) {
    table.messages[i].file.Discard();
  }
  table.count = 0;
}

// Gives one staged message its name: the plain one or the next free number. kOk; kNoFreeName
// or kCannotOpen after the report.
ResultCode NameMessage(RunSettings& settings, StagedMessage& message) {
  char path[run::kScratchPathSize];
  std::memcpy(path, message.base, static_cast<std::size_t>(message.nameEnd) + 1);
  run::MessageNameMemo& memo = settings.LastMessageNames[message.kind];
  // A run of one name goes on after the number it chose last, once its plain name is taken.
  const bool sameAsLast = std::strcmp(memo.path, message.base) == 0;
  int number = 0;
  bool firstTry = true;
  for (;;) {
    path[message.nameEnd] = '\0';
    if (folders::MakeUniqueMessageName(path, number, NeverTaken) != ResultCode::kOk) {
      run::ShowText(settings, MessageId::kNoUniqueName, true);
      path[message.nameEnd] = '\0';
      run::ShowName(settings, path, true);
      return ResultCode::kNoFreeName;
    }
    int osError = 0;
    if (message.file.Name(path, &osError)) {
      break;
    }
    if (!platform::IsAlreadyExists(osError)) {
      run::ShowTextAndName(settings, MessageId::kWriting, path, true);
      run::ShowErrorText(settings, osError, true);
      run::ShowText(settings, MessageId::kFileOpenFailed, true);
      return ResultCode::kCannotOpen;
    }
    number = firstTry && sameAsLast ? memo.number + 1 : number + 1;
    firstTry = false;
  }
  run::ShowTextAndName(settings, MessageId::kWriting, path, true);
  std::memcpy(memo.path, message.base, static_cast<std::size_t>(message.nameEnd) + 1);
  memo.number = number;
  Table().named += 1;
  Table().dirtyFolders |= 1U << static_cast<unsigned>(message.folder);
  if (settings.Journal != nullptr) {
    int osError = 0;
    // A journal that cannot be written costs only the resume: the message is delivered.
    (void)settings.Journal->RecordMessage(message.position, path, &osError);
    Table().dirtyFolders |= 1U << static_cast<unsigned>(FolderId::kSource);
  }
  return ResultCode::kOk;
}

// Flushes the file system of every folder whose bit is set; folders on one device once.
bool SyncFolders(RunSettings& settings, unsigned folders, int* osError) {
  std::uint64_t synced[run::kFolderCount] = {};
  int syncedCount = 0;
  for (int index = 0; index < run::kFolderCount; ++index) {
    if ((folders & (1U << static_cast<unsigned>(index))) == 0) {
      continue;
    }
    char folder[run::kFolderBufferSize];
    CopyFolderText(settings, static_cast<FolderId>(index), folder);
    platform::FileIdentity identity;
    int ignored = 0;
    const bool known =
        platform::IdentityOfPath(folder[0] == '\0' ? "." : folder, &identity, &ignored);
    bool done = false;
    for (int i = 0; known && i < syncedCount; ++i) {
      done = done || synced[i] == identity.device;
    }
    if (done) {
      continue;
    }
    if (!platform::SyncFileSystem(folder, osError)) {
      return false;
    }
    if (known) {
      synced[syncedCount++] = identity.device;
    }
  }
  return true;
}

}  // namespace

void PrepareDelivery(RunSettings& settings) {
  // The table's files, the source, the journal, the log, the lock and the listing.
  platform::RaiseOpenFileLimit(kDeliveryGroupSize + 64);
  RemoveOrphanJournals(settings);
  constexpr char kLeftoverPattern[] = "*.tmp";
  for (int index = 0; index < run::kFolderCount; ++index) {
    char path[run::kScratchPathSize];
    CopyFolderText(settings, static_cast<FolderId>(index), path);
    const std::size_t folderLength = std::strlen(path);
    std::memcpy(path + folderLength, platform::kReservedNamePrefix,
                sizeof platform::kReservedNamePrefix);
    std::memcpy(path + folderLength + sizeof platform::kReservedNamePrefix - 1, kLeftoverPattern,
                sizeof kLeftoverPattern);
    platform::FolderListing listing;
    if (!listing.Open(path)) {
      continue;
    }
    platform::ListingEntry entry;
    while (listing.Next(entry)) {
      if (entry.isFolder || folderLength + std::strlen(entry.name) >= sizeof path) {
        continue;
      }
      std::memcpy(path + folderLength, entry.name, std::strlen(entry.name) + 1);
      int osError = 0;
      (void)platform::RemoveOwnFile(path, &osError);
    }
  }
}

void MarkFolderWritten(FolderId folder) {
  Table().dirtyFolders |= 1U << static_cast<unsigned>(folder);
}

ResultCode OpenStagedMessage(RunSettings& settings, FolderId folder, int kind, int nameEnd,
                             const MessageFrame& frame, platform::StagedFile** file) {
  DeliveryTable& table = Table();
  if (table.count == kDeliveryGroupSize) {
    const ResultCode result = NameStagedMessages(settings);
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  StagedMessage& message = table.messages[table.count];
  const char* path = run::FolderText(settings, folder);
  std::memcpy(message.base, path, static_cast<std::size_t>(nameEnd));
  message.base[nameEnd] = '\0';
  message.nameEnd = nameEnd;
  message.folder = folder;
  message.kind = kind;
  message.position = frame.declarationStart;
  char folderText[run::kFolderBufferSize];
  CopyFolderText(settings, folder, folderText);
  int osError = 0;
  bool created = message.file.Create(folderText, &osError);
  if (!created && table.count > 0) {
    // Out of descriptors, perhaps: the files that wait are named and closed, then once more.
    const ResultCode result = NameStagedMessages(settings);
    if (result != ResultCode::kOk) {
      return result;
    }
    return OpenStagedMessage(settings, folder, kind, nameEnd, frame, file);
  }
  if (!created) {
    char reported[run::kScratchPathSize];
    BuildReportedName(message, reported);
    run::ShowTextAndName(settings, MessageId::kWriting, reported, true);
    run::ShowErrorText(settings, osError, true);
    run::ShowText(settings, MessageId::kFileOpenFailed, true);
    return ResultCode::kCannotOpen;
  }
  *file = &message.file;
  return ResultCode::kOk;
}

ResultCode FinishStagedMessage(RunSettings& settings) {
  DeliveryTable& table = Table();
  StagedMessage& message = table.messages[table.count];
  int osError = 0;
  if (!message.file.FinishWriting(&osError)) {
    return AbandonStagedMessage(settings, osError, MessageId::kFileCloseFailed);
  }
  ++table.count;
  ArmReportHook(settings);
  return ResultCode::kOk;
}

ResultCode AbandonStagedMessage(RunSettings& settings, int osError, MessageId failureText) {
  DeliveryTable& table = Table();
  // The failed message leaves the table first: naming the others must not name it.
  StagedMessage& failed = table.messages[table.count];
  failed.file.Discard();
  char base[run::kFolderBufferSize];
  std::memcpy(base, failed.base, sizeof base);
  const int nameEnd = failed.nameEnd;
  const ResultCode named = NameStagedMessages(settings);
  if (named != ResultCode::kOk) {
    return named;
  }
  StagedMessage reportedMessage;
  std::memcpy(reportedMessage.base, base, sizeof base);
  reportedMessage.nameEnd = nameEnd;
  char reported[run::kScratchPathSize];
  BuildReportedName(reportedMessage, reported);
  run::ShowTextAndName(settings, MessageId::kWriting, reported, true);
  run::ShowErrorText(settings, osError, true);
  run::ShowText(settings, failureText, true);
  return ResultCode::kIoFailed;
}

ResultCode NameStagedMessages(RunSettings& settings) {
  DeliveryTable& table = Table();
  settings.beforeReport = nullptr;
  if (table.count == 0) {
    const ResultCode failure = table.failure;
    table.failure = ResultCode::kOk;
    return failure;
  }
  // One flush for the whole group: its data is durable before any of its names appears.
  unsigned folders = table.dirtyFolders;
  for (int i = 0; i < table.count; ++i) {
    folders |= 1U << static_cast<unsigned>(table.messages[i].folder);
  }
  int osError = 0;
  if (!SyncFolders(settings, folders, &osError)) {
    char reported[run::kScratchPathSize];
    BuildReportedName(table.messages[0], reported);
    DropStaged(table, 0);
    run::ShowTextAndName(settings, MessageId::kWriting, reported, true);
    run::ShowErrorText(settings, osError, true);
    run::ShowText(settings, MessageId::kFileWriteFailed, true);
    return ResultCode::kIoFailed;
  }
  table.dirtyFolders = 0;
  if (settings.Journal != nullptr) {
    // The names of the group before are durable now, and so are their journal lines.
    (void)settings.Journal->RecordDurable(&osError);
  }
  for (int i = 0; i < table.count; ++i) {
    const ResultCode result = NameMessage(settings, table.messages[i]);
    if (result != ResultCode::kOk) {
      DropStaged(table, i);
      return result;
    }
  }
  table.count = 0;
  const ResultCode failure = table.failure;
  table.failure = ResultCode::kOk;
  return failure;
}

ResultCode TakeDeliveryFailure(RunSettings& settings) {
  DeliveryTable& table = Table();
  const ResultCode failure = table.failure;
  if (failure != ResultCode::kOk) {
    table.failure = ResultCode::kOk;
    DropStaged(table, 0);
    settings.beforeReport = nullptr;
  }
  return failure;
}

int TakeNamedCount() {
  const int named = Table().named;
  Table().named = 0;
  return named;
}

ResultCode MakeDeliveredDurable(RunSettings& settings) {
  DeliveryTable& table = Table();
  int osError = 0;
  if (table.dirtyFolders != 0) {
    if (!SyncFolders(settings, table.dirtyFolders, &osError)) {
      run::ShowErrorText(settings, osError, true);
      run::ShowText(settings, MessageId::kFileWriteFailed, true);
      return ResultCode::kIoFailed;
    }
    table.dirtyFolders = 0;
  }
  if (settings.Journal != nullptr) {
    (void)settings.Journal->RecordDurable(&osError);
    table.dirtyFolders |= 1U << static_cast<unsigned>(FolderId::kSource);
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::split
