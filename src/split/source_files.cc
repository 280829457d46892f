// Source file processing. Each file of the listing is split; a file that gave messages is copied
// into the source archive folder under a free name and only then removed from the source folder.
//
// Two guards keep a message from being lost: the archive copy is created exclusively (a name that
// appears after it was found free is not written over; the next number is taken) and flushed to
// stable storage before the source file is removed; and a source file whose size is no longer the
// size that was split and archived (it grew while it was handled) is left in the source folder.
#include "split/source_files.h"

#include <algorithm>
#include <cstring>

#include "folders/unique_name.h"
#include "run/messages.h"
#include "split/message_splitter.h"
#include "split/source_reader.h"

namespace finvsort::split {
namespace {

using run::FolderId;
using run::MessageId;
using run::ResultCode;

constexpr std::size_t kSourcePathMax = 259;   // source folder and file name
constexpr std::size_t kArchivePathMax = 252;  // archive folder and file name, before numbering

// Finds a free archive name behind the archive folder text and creates the archive file there.
// kOk with the file open; kNoFreeName or kCannotOpen after the report.
ResultCode CreateArchiveFile(run::RunSettings& settings, const char* name,
                             platform::OutputFile& archive) {
  char* path = settings.SourceArchiveFolder;
  const std::size_t folderLength =
      static_cast<std::size_t>(run::FolderLength(settings, FolderId::kSourceArchive));
  const std::size_t nameLength = std::strlen(name);
  int number = 0;
  for (;;) {
    std::memcpy(path + folderLength, name, nameLength + 1);
    if (folders::MakeUniqueArchiveName(path, settings.ScratchPath, number) != ResultCode::kOk) {
      run::ShowText(settings, MessageId::kNoUniqueName, true);
      run::ShowName(settings, path, true);
      return ResultCode::kNoFreeName;
    }
    int osError = 0;
    if (archive.Create(path, platform::CreateMode::kNew, platform::ContentMode::kBinary,
                       &osError)) {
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
    ++number;  // taken since it was found free: go on with the next number
  }
}

// Copies the listed bytes of the source into the archive file, flushes and closes it. kOk, or
// kIoFailed after the report; the archive file stays, whole or partly written.
ResultCode CopyToArchive(run::RunSettings& settings, SourceReader& source, Position size,
                         platform::OutputFile& archive) {
  const char* path = settings.SourceArchiveFolder;
  ResultCode result = ResultCode::kOk;
  int osError = 0;
  if (!source.Seek(0, &osError)) {
    run::ShowErrorText(settings, osError, true);
    result = ResultCode::kIoFailed;
  }
  Position left = result == ResultCode::kOk ? size : 0;
  while (left > 0) {
    const std::size_t chunk = left < static_cast<Position>(run::kWorkBufferSize)
                                  ? static_cast<std::size_t>(left)
                                  : run::kWorkBufferSize;
    if (!source.ReadExact(settings.WorkBuffer, chunk, &osError)) {
      run::ShowErrorText(settings, osError, true);
      run::ShowText(settings, MessageId::kFileReadFailed, true);
      result = ResultCode::kIoFailed;
      break;
    }
    if (!archive.Write(settings.WorkBuffer, chunk, &osError)) {
      run::ShowErrorText(settings, osError, true);
      run::ShowText(settings, MessageId::kFileWriteFailed, true);
      run::ShowName(settings, path, true);
      result = ResultCode::kIoFailed;
      break;
    }
    left -= static_cast<Position>(chunk);
  }
  // The copy must be on stable storage before the source file may go.
  if (result == ResultCode::kOk && !archive.Sync(&osError)) {
    run::ShowErrorText(settings, osError, true);
    run::ShowText(settings, MessageId::kFileWriteFailed, true);
    run::ShowName(settings, path, true);
    result = ResultCode::kIoFailed;
  }
  if (!archive.Close(&osError)) {
    run::ShowErrorText(settings, osError, true);
    run::ShowText(settings, MessageId::kFileCloseFailed, true);
    run::ShowName(settings, path, true);
    result = ResultCode::kIoFailed;
  }
  return result;
}

// Removes the archived source file, unless it changed since it was listed.
void RemoveArchivedSource(run::RunSettings& settings, const char* sourcePath, Position size) {
  if (settings.testHooks.beforeSourceRemoval != nullptr) {
    settings.testHooks.beforeSourceRemoval(settings.testHooks.context, sourcePath);
  }
  int osError = 0;
  Position sizeNow = 0;
  if (platform::StatPath(sourcePath, &osError, &sizeNow) == platform::PathKind::kFile &&
      sizeNow != size) {
    // Only the listed bytes were split and archived; the rest would be lost with the file.
    run::ShowText(settings, MessageId::kSourceChanged, true);
    return;
  }
  (void)platform::RemoveFile(sourcePath, &osError);  // the outcome is not looked at
}

// Splits one source file whose path stands in the source folder buffer, then archives and
// removes it or keeps it. kOk, or the failure's code after its report.
ResultCode HandleSourceFile(run::RunSettings& settings, const platform::ListingEntry& entry) {
  const char* sourcePath = settings.SourceFolder;
  platform::InputFile file;
  int osError = 0;
  switch (file.OpenUnlessBeingWritten(sourcePath, &osError)) {
  case platform::InputFile::OpenOutcome::kOpened:
    break;
  case platform::InputFile::OpenOutcome::kBeingWritten:
    // Split now, the part still to come would be lost with the removed file.
    run::ShowText(settings, MessageId::kSourceBeingWritten, true);
    return ResultCode::kOk;
  case platform::InputFile::OpenOutcome::kFailed:
    run::ShowErrorText(settings, osError, true);
    run::ShowText(settings, MessageId::kFileOpenFailed, true);
    return ResultCode::kCannotOpen;
  }
  SourceReader source(file);
  int messageCount = 0;
  ResultCode result = SplitSourceFile(settings, source, entry.size, messageCount);
  if (result != ResultCode::kOk) {
    return result;  // the file stays; the message files written for it stay too
  }
  if (messageCount == 0) {
    run::ShowMessage(settings, run::MessageText(MessageId::kNoMessagesFirstLine),
                     run::MessageText(MessageId::kNoMessagesSecondLine), true, true);
    return ResultCode::kOk;
  }
  platform::OutputFile archive;
  result = CreateArchiveFile(settings, entry.name, archive);
  if (result != ResultCode::kOk) {
    return result;
  }
  result = CopyToArchive(settings, source, entry.size, archive);
  file.Close();
  if (result != ResultCode::kOk) {
    return result;
  }
  RemoveArchivedSource(settings, sourcePath, entry.size);
  return ResultCode::kOk;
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
  while (listing.Next(entry)) {
    if (entry.isFolder) {
      continue;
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
    if (result != ResultCode::kOk) {
      return result;
    }
    run::ShowName(settings, " ", false);
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::split
