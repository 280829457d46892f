// Source file processing. Each file of the listing is split; a file that gave messages is copied
// into the source archive folder under a free name and only then removed from the source folder.
//
// Guards that keep a message from being lost or repeated: the archive copy is staged and named
// only when whole and flushed, never over an existing name; every message file, the copy and
// their names are on stable storage before the source goes; the file removed must still be the
// file that was opened (same identity, and its size the listed size); and the journal of the
// source lets a later run go on where a crashed or failed one stopped.
#include "split/source_files.h"

#include <algorithm>
#include <cstring>

#include "folders/unique_name.h"
#include "run/messages.h"
#include "split/copy_buffer.h"
#include "split/journal.h"
#include "split/message_delivery.h"
#include "split/message_splitter.h"
#include "split/source_reader.h"

namespace finvsort::split {
namespace {

using run::FolderId;
using run::MessageId;
using run::ResultCode;

constexpr std::size_t kSourcePathMax = 259;   // source folder and file name
constexpr std::size_t kArchivePathMax = 252;  // archive folder and file name, before numbering

bool NeverTaken(const char* /*path*/) {
  return false;
}

// The folder text alone, from the folder buffer.
void CopyFolderText(run::RunSettings& settings, FolderId folder, char* out) {
  const auto length = static_cast<std::size_t>(run::FolderLength(settings, folder));
  std::memcpy(out, run::FolderText(settings, folder), length);
  out[length] = '\0';
}

// Writes the archive path for the source name behind the archive folder text, numbered by the
// status query as the name the copy would get now: the name shown with a failure before naming.
// false when no free name is left (the path is then the plain one).
bool BuildReportedArchiveName(run::RunSettings& settings, const char* name) {
  char* path = settings.SourceArchiveFolder;
  const auto folderLength =
      static_cast<std::size_t>(run::FolderLength(settings, FolderId::kSourceArchive));
  std::memcpy(path + folderLength, name, std::strlen(name) + 1);
  int number = 0;
  return folders::MakeUniqueArchiveName(path, settings.ScratchPath, number) == ResultCode::kOk;
}

// Reports a failure of the archive copy before it got its name: "Arkiveras " with the name it
// would have had, the error text, then the failure text and, when wanted, that path.
ResultCode ShowArchiveFailure(run::RunSettings& settings, const char* name, int osError,
                              MessageId failureText, bool withPath, ResultCode result) {
  (void)BuildReportedArchiveName(settings, name);
  run::ShowTextAndName(settings, MessageId::kArchiving, settings.SourceArchiveFolder, false);
  run::ShowErrorText(settings, osError, true);
  if (failureText != MessageId::kCount) {
    run::ShowText(settings, failureText, true);
  }
  if (withPath) {
    run::ShowName(settings, settings.SourceArchiveFolder, true);
  }
  return result;
}

// Copies the listed bytes of the source into the staged archive file, a copy buffer at a time.
// kOk, or kIoFailed after the report; the staged file is then dropped, so no partial copy stays.
ResultCode CopyToArchive(run::RunSettings& settings, SourceReader& source, Position size,
                         const char* name, platform::StagedFile& archive) {
  int osError = 0;
  if (!source.Seek(0, &osError)) {
    return ShowArchiveFailure(settings, name, osError, MessageId::kCount, false,
                              ResultCode::kIoFailed);
  }
  const std::span<char, kCopyBufferSize> buffer = CopyBuffer();
  Position left = size;
  while (left > 0) {
    const std::size_t chunk = left < static_cast<Position>(buffer.size())
                                  ? static_cast<std::size_t>(left)
                                  : buffer.size();
    if (!source.ReadExact(buffer.data(), chunk, &osError)) {
      return ShowArchiveFailure(settings, name, osError, MessageId::kFileReadFailed, false,
                                ResultCode::kIoFailed);
    }
    if (!archive.Write(buffer.data(), chunk, &osError)) {
      return ShowArchiveFailure(settings, name, osError, MessageId::kFileWriteFailed, true,
                                ResultCode::kIoFailed);
    }
    left -= static_cast<Position>(chunk);
  }
  if (!archive.FinishWriting(&osError)) {
    return ShowArchiveFailure(settings, name, osError, MessageId::kFileCloseFailed, true,
                              ResultCode::kIoFailed);
  }
  return ResultCode::kOk;
}

// Names the whole, flushed archive copy: the plain name, else the next free number; each name is
// noted in the journal before it is tried, so that a run killed right after the naming finds it.
ResultCode NameArchive(run::RunSettings& settings, const char* name, SourceJournal& journal,
                       platform::StagedFile& archive) {
  char* path = settings.SourceArchiveFolder;
  const auto folderLength =
      static_cast<std::size_t>(run::FolderLength(settings, FolderId::kSourceArchive));
  int number = 0;
  for (;;) {
    std::memcpy(path + folderLength, name, std::strlen(name) + 1);
    if (folders::MakeUniqueArchiveName(path, settings.ScratchPath, number, NeverTaken) !=
            ResultCode::kOk ||
        number >= folders::kUniqueNumberMax + 1) {
      run::ShowText(settings, MessageId::kNoUniqueName, true);
      run::ShowName(settings, path, true);
      return ResultCode::kNoFreeName;
    }
    int osError = 0;
    (void)journal.RecordArchiveIntent(path, &osError);
    if (archive.Name(path, &osError)) {
      run::ShowTextAndName(settings, MessageId::kArchiving, path, false);
      return ResultCode::kOk;
    }
    if (!platform::IsAlreadyExists(osError)) {
      run::ShowTextAndName(settings, MessageId::kArchiving, path, false);
      run::ShowErrorText(settings, osError, true);
      run::ShowText(settings, MessageId::kFileOpenFailed, true);
      run::ShowName(settings, path, true);
      return ResultCode::kCannotOpen;
    }
    ++number;
  }
}

// Whether the file at path holds exactly the listed bytes of the source: an archive copy that an
// earlier run named just before it stopped.
bool HoldsSource(const char* path, SourceReader& source, Position size) {
  platform::InputFile copy;
  int osError = 0;
  Position copySize = 0;
  if (platform::StatPath(path, &osError, &copySize) != platform::PathKind::kFile ||
      copySize != size || !copy.Open(path, &osError) || !source.Seek(0, &osError)) {
    return false;
  }
  // The two halves of the copy buffer: the source's bytes and the copy's.
  const std::span<char, kCopyBufferSize> buffer = CopyBuffer();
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
ResultCode ArchiveSource(run::RunSettings& settings, SourceReader& source, Position size,
                         const char* name, SourceJournal& journal) {
  const char* intent = journal.ArchiveIntent();
  if (intent != nullptr && HoldsSource(intent, source, size)) {
    run::ShowTextAndName(settings, MessageId::kAlreadyArchived, intent, false);
    int osError = 0;
    (void)journal.RecordArchived(intent, &osError);
    return ResultCode::kOk;
  }
  char folder[run::kFolderBufferSize];
  CopyFolderText(settings, FolderId::kSourceArchive, folder);
  platform::StagedFile archive;
  int osError = 0;
  if (!BuildReportedArchiveName(settings, name)) {
    run::ShowText(settings, MessageId::kNoUniqueName, true);
    run::ShowName(settings, settings.SourceArchiveFolder, true);
    return ResultCode::kNoFreeName;
  }
  if (!archive.Create(folder, &osError)) {
    return ShowArchiveFailure(settings, name, osError, MessageId::kFileOpenFailed, true,
                              ResultCode::kCannotOpen);
  }
  ResultCode result = CopyToArchive(settings, source, size, name, archive);
  if (result != ResultCode::kOk) {
    return result;
  }
  // One flush for the copy's data, the names of the last message group and the journal.
  MarkFolderWritten(FolderId::kSourceArchive);
  if (MakeDeliveredDurable(settings) != ResultCode::kOk) {
    return ResultCode::kIoFailed;
  }
  result = NameArchive(settings, name, journal, archive);
  if (result != ResultCode::kOk) {
    return result;
  }
  MarkFolderWritten(FolderId::kSourceArchive);
  // The copy's name is durable before the journal says so and before the source may go.
  if (MakeDeliveredDurable(settings) != ResultCode::kOk) {
    return ResultCode::kIoFailed;
  }
  (void)journal.RecordArchived(settings.SourceArchiveFolder, &osError);
  return ResultCode::kOk;
}

// Removes the archived source file, unless another file stands in its place or it changed since
// it was opened. kOk, also when it is kept; kSourceNotRemoved after the report when it cannot go.
ResultCode RemoveArchivedSource(run::RunSettings& settings, const char* sourcePath,
                                const platform::FileIdentity& identity, Position listedSize,
                                SourceJournal& journal) {
  if (settings.testHooks.beforeSourceRemoval != nullptr) {
    settings.testHooks.beforeSourceRemoval(settings.testHooks.context, sourcePath);
  }
  int osError = 0;
  bool changed = identity.size != listedSize;  // bytes came after the listing: not all archived
  if (!changed && platform::RemoveIfSame(sourcePath, identity, &changed, &osError)) {
    // The removal is durable before the journal goes, so that a power loss cannot bring the
    // source back without it.
    char folder[run::kFolderBufferSize];
    CopyFolderText(settings, FolderId::kSource, folder);
    (void)platform::SyncFileSystem(folder, &osError);
    journal.Remove();
    return ResultCode::kOk;
  }
  if (changed) {
    // Only the bytes of the file that was opened were split and archived; the file there now
    // is another (or more) and is left for the next run, without this journal.
    run::ShowText(settings, MessageId::kSourceChanged, true);
    journal.Remove();
    return ResultCode::kOk;
  }
  if (platform::IsMissing(osError)) {
    journal.Remove();  // gone already: removed by someone else
    return ResultCode::kOk;
  }
  run::ShowErrorText(settings, osError, true);
  run::ShowText(settings, MessageId::kSourceNotRemoved, true);
  run::ShowName(settings, sourcePath, true);
  return ResultCode::kSourceNotRemoved;  // the journal keeps the source finished
}

// Sets the journal of the source being split for the splitter, and takes it away on every path.
class ActiveJournal {
 public:
  ActiveJournal(run::RunSettings& settings, SourceJournal& journal) : settings_(settings) {
    settings_.Journal = &journal;
  }
  ActiveJournal(const ActiveJournal&) = delete;
  ActiveJournal& operator=(const ActiveJournal&) = delete;
  ~ActiveJournal() { settings_.Journal = nullptr; }

 private:
  run::RunSettings& settings_;
};

// Splits one source file whose path stands in the source folder buffer, then archives and
// removes it or keeps it. kOk, or the failure's code after its report.
ResultCode HandleSourceFile(run::RunSettings& settings, const platform::ListingEntry& entry) {
  const char* sourcePath = settings.SourceFolder;
  platform::InputFile file;
  int osError = 0;
  platform::FileIdentity identity;
  switch (file.OpenUnlessBeingWritten(sourcePath, &osError)) {
  case platform::InputFile::OpenOutcome::kOpened:
    if (file.Identity(&identity, &osError)) {
      break;
    }
    [[fallthrough]];
  case platform::InputFile::OpenOutcome::kFailed:
    run::ShowErrorText(settings, osError, true);
    run::ShowText(settings, MessageId::kFileOpenFailed, true);
    return ResultCode::kCannotOpen;
  case platform::InputFile::OpenOutcome::kBeingWritten:
    // Split now, the part still to come would be lost with the removed file.
    run::ShowText(settings, MessageId::kSourceBeingWritten, true);
    return ResultCode::kOk;
  }
  SourceJournal journal;
  journal.Open(settings, entry.name, identity);
  const ActiveJournal active(settings, journal);
  const char* archived = journal.ArchivedAs();
  Position archivedSize = -1;
  if (archived != nullptr &&
      platform::StatPath(archived, &osError, &archivedSize) == platform::PathKind::kFile &&
      archivedSize == entry.size) {
    // An earlier run finished the file but could not remove it: only the removal is left.
    run::ShowTextAndName(settings, MessageId::kAlreadyArchived, archived, false);
    file.Close();
    return RemoveArchivedSource(settings, sourcePath, identity, entry.size, journal);
  }
  // (A finished copy that is no longer there is made again; the messages are not.)
  SourceReader source(file);
  int messageCount = 0;
  ResultCode result = SplitSourceFile(settings, source, entry.size, messageCount);
  if (result != ResultCode::kOk) {
    // What was named stays delivered: made durable and confirmed for the next run.
    (void)MakeDeliveredDurable(settings);
    return result;  // the file stays; the message files written for it stay too
  }
  if (messageCount == 0) {
    run::ShowMessage(settings, run::MessageText(MessageId::kNoMessagesFirstLine),
                     run::MessageText(MessageId::kNoMessagesSecondLine), true, true);
    return ResultCode::kOk;
  }
  result = ArchiveSource(settings, source, entry.size, entry.name, journal);
  file.Close();
  if (result != ResultCode::kOk) {
    return result;
  }
  return RemoveArchivedSource(settings, sourcePath, identity, entry.size, journal);
}

}  // namespace

ResultCode ProcessSourcePattern(run::RunSettings& settings, const char* pattern) {
  char* sourcePath = settings.SourceFolder;
  const std::size_t sourceLength =
      static_cast<std::size_t>(run::FolderLength(settings, FolderId::kSource));
  const std::size_t archiveLength =
      static_cast<std::size_t>(run::FolderLength(settings, FolderId::kSourceArchive));
  std::memcpy(sourcePath + sourceLength, pattern, std::strlen(pattern) + 1);
  platform::FolderListing listing;
  if (!listing.Open(sourcePath)) {
    return ResultCode::kOk;  // nothing matches, or the folder cannot be listed
  }
  platform::ListingEntry entry;
  bool notRemoved = false;  // a source file was archived but could not be removed
  while (listing.Next(entry)) {
    if (entry.isFolder || platform::HasReservedPrefix(entry.name)) {
      continue;  // folders, and the tool's own files (lock, journals, temporary files)
    }
    if (entry.nameUnrepresentable) {  // no path of the tool can open it: named and left alone
      const std::size_t shown = std::min(std::strlen(entry.name), kSourcePathMax - sourceLength);
      std::memcpy(sourcePath + sourceLength, entry.name, shown);
      sourcePath[sourceLength + shown] = '\0';
      run::ShowTextAndName(settings, MessageId::kNameUnrepresentable, sourcePath, false);
      run::ShowName(settings, " ", false);
      continue;
    }
    const std::size_t nameLength = std::strlen(entry.name);
    if (sourceLength + nameLength > kSourcePathMax) {
      run::ShowTextAndName(settings, MessageId::kParameterFaulty, "SourceFolder", false);
      return ResultCode::kBadParameter;
    }
    if (archiveLength + nameLength > kArchivePathMax) {
      run::ShowTextAndName(settings, MessageId::kParameterFaulty, "SourceArchiveFolder", false);
      return ResultCode::kBadParameter;
    }
    std::memcpy(sourcePath + sourceLength, entry.name, nameLength + 1);
    run::ShowTextAndName(settings, MessageId::kProcessing, sourcePath, false);
    const ResultCode result = HandleSourceFile(settings, entry);
    if (result == ResultCode::kSourceNotRemoved) {
      // The file is archived and its messages delivered; the other files need not wait for it.
      notRemoved = true;
    } else if (result != ResultCode::kOk) {
      return result;
    }
    run::ShowName(settings, " ", false);
  }
  return notRemoved ? ResultCode::kSourceNotRemoved : ResultCode::kOk;
}

}  // namespace finvsort::split
