// The archive copy of a source file: staged, copied whole, flushed and only then named under a
// free name in the source archive folder, each name noted in the journal before it is tried.
#include "split/delivery/source_archive.h"

#include <cstring>

#include "core/path_builder.h"
#include "folders/unique_name.h"
#include "history/recorder.h"
#include "platform/platform.h"
#include "report/messages.h"
#include "report/reporter.h"
#include "split/delivery/message_delivery.h"
#include "split/folder_handles.h"

namespace finvsort::split {
namespace {

using config::FolderId;
using config::FolderPath;
using report::MessageId;

constexpr platform::PermissionBits kOwnerMayRead = 0400;

// The archive path for the source name, numbered by the status query as the name the copy would
// get now: the name shown with a failure before naming. false when no free name is left (the
// path is then the plain one).
bool ReportedArchiveName(const config::RunConfig& config, const char* name, PathBuilder& path) {
  path = FolderPath(config, FolderId::kSourceArchive);
  (void)path.Append(name);
  int number = 0;
  return folders::MakeUniqueArchiveName(path, number) == ResultCode::kOk;
}

// Reports a failure of the archive copy before it got its name: "Arkiveras " with the name it
// would have had, the error text, then the failure text (none for kCount) and, when wanted, that
// path.
ResultCode ShowArchiveFailure(SplitContext& context, const char* name, int osError,
                              MessageId failureText, bool withPath, ResultCode result) {
  PathBuilder reported;
  (void)ReportedArchiveName(context.config, name, reported);
  context.reporter.ShowStepFailure(MessageId::kArchiving, reported.c_str(), false, osError,
                                   failureText, withPath ? reported.c_str() : nullptr);
  return result;
}

// Copies the listed bytes of the source into the staged archive file, a copy buffer at a time.
// kOk, or kIoFailed after the report; the staged file is then dropped, so no partial copy stays.
ResultCode CopyToArchive(SplitContext& context, SourceReader& source, Position size,
                         const char* name, platform::StagedFile& archive) {
  int osError = 0;
  if (!source.Seek(0, &osError)) {
    return ShowArchiveFailure(context, name, osError, MessageId::kCount, false,
                              ResultCode::kIoFailed);
  }
  const CopySpan buffer(context.copyBuffer);
  Position left = size;
  while (left > 0) {
    const std::size_t chunk = left < static_cast<Position>(buffer.size())
                                  ? static_cast<std::size_t>(left)
                                  : buffer.size();
    if (!source.ReadExact(buffer.data(), chunk, &osError)) {
      return ShowArchiveFailure(context, name, osError, MessageId::kFileReadFailed, false,
                                ResultCode::kIoFailed);
    }
    context.Recorder().NoteSourceBytes(buffer.data(), chunk);  // the history's digest of the source
    if (!archive.Write(buffer.data(), chunk, &osError)) {
      return ShowArchiveFailure(context, name, osError, MessageId::kFileWriteFailed, true,
                                ResultCode::kIoFailed);
    }
    left -= static_cast<Position>(chunk);
  }
  if (!archive.FinishWriting(&osError)) {
    return ShowArchiveFailure(context, name, osError, MessageId::kFileCloseFailed, true,
                              ResultCode::kIoFailed);
  }
  return ResultCode::kOk;
}

// Names the whole, flushed archive copy: the plain name, else the next free number; each name is
// noted in the journal before it is tried, so that a run killed right after the naming finds it.
// path gets the name given (or the last tried).
ResultCode NameArchive(SplitContext& context, const char* name, SourceJournal& journal,
                       platform::StagedFile& archive, PathBuilder& path) {
  path = FolderPath(context.config, FolderId::kSourceArchive);
  const std::size_t folderLength = path.size();
  report::Reporter& reporter = context.reporter;
  int number = 0;
  for (;;) {
    path.Truncate(folderLength);
    (void)path.Append(name);
    const bool free =
        folders::MakeUniqueArchiveName(path, number, folders::NeverTaken) == ResultCode::kOk;
    if (!free || number >= folders::kUniqueNumberMax + 1) {
      reporter.ShowText(MessageId::kNoUniqueName, true);
      reporter.ShowName(path.c_str(), true);
      return ResultCode::kNoFreeName;
    }
    int osError = 0;
    if (!journal.RecordArchiveIntent(path.c_str(), &osError)) {
      reporter.ShowFailure(osError, true, MessageId::kJournalNotWritten);
      return ResultCode::kIoFailed;
    }
    if (archive.Name(path.c_str(), &osError)) {
      reporter.ShowTextAndName(MessageId::kArchiving, path.c_str(), false);
      return ResultCode::kOk;
    }
    if (!platform::IsAlreadyExists(osError)) {
      reporter.ShowStepFailure(MessageId::kArchiving, path.c_str(), false, osError,
                               MessageId::kFileOpenFailed, path.c_str());
      return ResultCode::kCannotOpen;
    }
    ++number;
  }
}

// Notes the finished archive copy in the journal and the history; a journal or a history that
// cannot take it keeps the source (kIoFailed after the report), which the next run finds
// archived by its intent line.
ResultCode RecordArchived(SplitContext& context, SourceJournal& journal, const char* path) {
  int osError = 0;
  if (!journal.RecordArchived(path, &osError)) {
    context.reporter.ShowFailure(osError, true, MessageId::kJournalNotWritten);
    return ResultCode::kIoFailed;
  }
  // The history's record of it is durable before the source may go, as the journal's is.
  return context.Recorder().RecordSourceArchived(path);
}

}  // namespace

// Whether path names a file right inside the source archive folder: where a journal line may
// point an archive copy. A line that points anywhere else (a file in the source folder, a folder
// below) was not written by the tool and never lets the source go.
bool InArchiveFolder(const config::RunConfig& config, const char* path) {
  const char* folder = config::FolderText(config, FolderId::kSourceArchive);
  const auto folderLength =
      static_cast<std::size_t>(config::FolderLength(config, FolderId::kSourceArchive));
  if (std::strncmp(path, folder, folderLength) != 0 || path[folderLength] == '\0') {
    return false;
  }
  return std::strpbrk(path + folderLength, "/\\") == nullptr;
}

// Whether the file at path holds exactly the listed bytes of the source: an archive copy that an
// earlier run named just before it stopped.
bool HoldsSource(const char* path, SourceReader& source, Position size, CopySpan buffer) {
  platform::InputFile copy;
  int osError = 0;
  Position copySize = 0;
  if (platform::StatPath(path, &osError, &copySize) != platform::PathKind::kFile ||
      copySize != size || !copy.Open(path, &osError) || !source.Seek(0, &osError)) {
    return false;
  }
  // The two halves of the copy buffer: the source's bytes and the copy's.
  const std::size_t half = buffer.size() / 2;
  char* const ours = buffer.data();
  char* const theirs = buffer.data() + half;
  Position left = size;
  while (left > 0) {
    const std::size_t chunk =
        left < static_cast<Position>(half) ? static_cast<std::size_t>(left) : half;
    if (!source.ReadExact(ours, chunk, &osError) ||
        copy.Read(theirs, chunk, &osError) != static_cast<std::ptrdiff_t>(chunk) ||
        std::memcmp(theirs, ours, chunk) != 0) {
      return false;
    }
    left -= static_cast<Position>(chunk);
  }
  return true;
}

// Copies the source into the archive folder, durable with every message file of it before the
// journal marks the source finished. kOk, or the failure's code after its report.
ResultCode ArchiveSource(SplitContext& context, SourceReader& source, Position size,
                         const char* name, SourceJournal& journal) {
  report::Reporter& reporter = context.reporter;
  Delivery& delivery = context.delivery;
  if (delivery.NoteSourceSplit() != ResultCode::kOk) {
    return ResultCode::kIoFailed;
  }
  const char* intent = journal.ArchiveIntent();
  if (intent != nullptr && InArchiveFolder(context.config, intent) &&
      HoldsSource(intent, source, size, context.copyBuffer)) {
    reporter.ShowTextAndName(MessageId::kAlreadyArchived, intent, false);
    // The run that named the copy may have stopped before its flush: the copy's name, and every
    // message of the source, are made durable before the journal says so and the source goes.
    if (delivery.MakeDurableWith(FolderId::kSourceArchive) != ResultCode::kOk) {
      return ResultCode::kIoFailed;
    }
    return RecordArchived(context, journal, intent);
  }
  PathBuilder path;
  if (!ReportedArchiveName(context.config, name, path)) {
    reporter.ShowText(MessageId::kNoUniqueName, true);
    reporter.ShowName(path.c_str(), true);
    return ResultCode::kNoFreeName;
  }
  platform::StagedFile archive;
  int osError = 0;
  // The copy is no wider than the upload: the source folder may be shared with accounts that may
  // not read each other's files, and the archive folder lies inside it. Its owner is the run's
  // account, which has read the source, and which reads the copy back to resume a stopped run.
  const platform::PermissionBits permissions = source.Permissions() | kOwnerMayRead;
  if (!archive.Create(context.folders[FolderId::kSourceArchive],
                      FolderPath(context.config, FolderId::kSourceArchive).c_str(), &osError,
                      permissions)) {
    return ShowArchiveFailure(context, name, osError, MessageId::kFileOpenFailed, true,
                              ResultCode::kCannotOpen);
  }
  ResultCode result = CopyToArchive(context, source, size, name, archive);
  if (result != ResultCode::kOk) {
    return result;
  }
  // One flush for the copy's data, the names of the last message group and the journal.
  if (delivery.MakeDurableWith(FolderId::kSourceArchive) != ResultCode::kOk) {
    return ResultCode::kIoFailed;
  }
  if (result = delivery.ConfirmLock(); result != ResultCode::kOk) {
    return result;
  }
  result = NameArchive(context, name, journal, archive, path);
  if (result != ResultCode::kOk) {
    return result;
  }
  // The copy's name is durable before the journal says so and before the source may go.
  if (delivery.MakeDurableWith(FolderId::kSourceArchive) != ResultCode::kOk) {
    return ResultCode::kIoFailed;
  }
  return RecordArchived(context, journal, path.c_str());
}

}  // namespace finvsort::split
