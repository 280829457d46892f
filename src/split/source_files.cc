// Source file processing. Each file of the listing is split; a file that gave messages is copied
// into the source archive folder under a free name (source_archive.cc) and only then removed from
// the source folder.
//
// Guards that keep a message from being lost or repeated: the archive copy is staged and named
// only when whole and flushed, never over an existing name; every message file, the copy and
// their names are on stable storage before the source goes; the file removed must still be the
// file that was opened (same identity, and its size the listed size); and the journal of the
// source lets a later run go on where a crashed or failed one stopped.
#include "split/source_files.h"

#include <algorithm>
#include <cstring>

#include "core/path_builder.h"
#include "split/journal.h"
#include "split/message_delivery.h"
#include "split/message_splitter.h"
#include "split/source_archive.h"
#include "split/source_reader.h"

namespace finvsort::split {
namespace {

using config::FolderId;
using report::MessageId;

constexpr std::size_t kArchivePathMax = 252;  // archive folder and file name, before numbering

PathBuilder FolderPath(const config::RunConfig& config, FolderId folder) {
  return PathBuilder(config::FolderText(config, folder),
                     static_cast<std::size_t>(config::FolderLength(config, folder)));
}

// Removes the archived source file, unless another file stands in its place or it changed since
// it was opened. kOk, also when it is kept; kSourceNotRemoved after the report when it cannot go.
ResultCode RemoveArchivedSource(SplitContext& context, const char* sourcePath,
                                const platform::FileIdentity& identity, Position listedSize,
                                SourceJournal& journal) {
  const TestHooks& hooks = context.hooks;
  if (hooks.beforeSourceRemoval != nullptr) {
    hooks.beforeSourceRemoval(hooks.context, sourcePath);
  }
  int osError = 0;
  bool changed = identity.size != listedSize;  // bytes came after the listing: not all archived
  if (!changed && platform::RemoveIfSame(sourcePath, identity, &changed, &osError)) {
    // The removal is durable before the journal goes, so that a power loss cannot bring the
    // source back without it. Without that flush the journal stays, and the next run removes
    // it after a flush of its own.
    if (!platform::SyncFileSystem(FolderPath(context.config, FolderId::kSource).c_str(),
                                  &osError)) {
      context.reporter.ShowFailure(osError, true, MessageId::kFileWriteFailed);
      return ResultCode::kIoFailed;
    }
    journal.Remove();
    return ResultCode::kOk;
  }
  if (changed) {
    // Only the bytes of the file that was opened were split and archived; the file there now
    // is another (or more) and is left for the next run, without this journal.
    context.reporter.ShowText(MessageId::kSourceChanged, true);
    journal.Remove();
    return ResultCode::kOk;
  }
  if (platform::IsMissing(osError)) {
    journal.Remove();  // gone already: removed by someone else
    return ResultCode::kOk;
  }
  context.reporter.ShowFailure(osError, true, MessageId::kSourceNotRemoved, sourcePath);
  return ResultCode::kSourceNotRemoved;  // the journal keeps the source finished
}

// Gives the delivery the journal of the source being split, and takes it away on every path; a
// journal that records nothing goes then too (the source stays, with nothing of it delivered).
class JournalInUse {
 public:
  JournalInUse(Delivery& delivery, SourceJournal& journal)
      : delivery_(delivery), journal_(journal) {
    delivery_.UseJournal(&journal);
  }
  JournalInUse(const JournalInUse&) = delete;
  JournalInUse& operator=(const JournalInUse&) = delete;
  ~JournalInUse() {
    delivery_.UseJournal(nullptr);
    journal_.RemoveIfUnused();
  }

 private:
  Delivery& delivery_;
  SourceJournal& journal_;
};

// Makes every file system that may hold a message or the archive copy of the source durable: an
// earlier run finished the source and may have stopped before its last flush.
ResultCode MakeEarlierRunDurable(SplitContext& context) {
  constexpr FolderId kOutputFolders[] = {FolderId::kFinvoice, FolderId::kFinvoiceack,
                                         FolderId::kFinvoiceReceiverInfo};
  for (const FolderId folder : kOutputFolders) {
    context.delivery.NoteEarlierDelivery(folder);
  }
  return context.delivery.MakeDurableWith(FolderId::kSourceArchive);
}

// Splits the source file at sourcePath, then archives and removes it or keeps it. kOk, or the
// failure's code after its report; onlyThisFile tells that the fault is the file's own (its
// journal cannot be had for a reason of the file's), so that the run may go on with the next.
ResultCode HandleSourceFile(SplitContext& context, const char* sourcePath,
                            const platform::ListingEntry& entry, bool& onlyThisFile) {
  onlyThisFile = false;
  report::Reporter& reporter = context.reporter;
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
    reporter.ShowFailure(osError, true, MessageId::kFileOpenFailed);
    return ResultCode::kCannotOpen;
  case platform::InputFile::OpenOutcome::kBeingWritten:
    // Split now, the part still to come would be lost with the removed file.
    reporter.ShowText(MessageId::kSourceBeingWritten, true);
    return ResultCode::kOk;
  }
  // No source is handled without its journal: what cannot be recorded would be written again.
  SourceJournal journal;
  const ResultCode opened = journal.Open(context.config, reporter, entry.name, identity);
  if (opened != ResultCode::kOk) {
    onlyThisFile = opened == ResultCode::kCannotOpen;
    return opened;
  }
  const JournalInUse inUse(context.delivery, journal);
  SourceReader& source = context.reader;
  source.Attach(file);
  const char* archived = journal.ArchivedAs();
  if (archived != nullptr && InArchiveFolder(context.config, archived) &&
      HoldsSource(archived, source, entry.size, context.copyBuffer)) {
    // An earlier run finished the file but could not remove it: only the removal is left.
    reporter.ShowTextAndName(MessageId::kAlreadyArchived, archived, false);
    file.Close();
    const ResultCode durable = MakeEarlierRunDurable(context);
    if (durable != ResultCode::kOk) {
      return durable;
    }
    return RemoveArchivedSource(context, sourcePath, identity, entry.size, journal);
  }
  // (A finished copy that is no longer there, or no longer the source's bytes, is made again;
  // the messages are not.)
  int messageCount = 0;
  ResultCode result = SplitSourceFile(context, source, entry.size, messageCount);
  if (result != ResultCode::kOk) {
    // What was named stays delivered: made durable and confirmed for the next run.
    (void)context.delivery.MakeDurable();
    return result;  // the file stays; the message files written for it stay too
  }
  if (messageCount == 0) {
    reporter.Show(MessageText(MessageId::kNoMessagesFirstLine),
                  MessageText(MessageId::kNoMessagesSecondLine), true, true);
    return ResultCode::kOk;
  }
  result = ArchiveSource(context, source, entry.size, entry.name, journal);
  file.Close();
  if (result != ResultCode::kOk) {
    return result;
  }
  return RemoveArchivedSource(context, sourcePath, identity, entry.size, journal);
}

}  // namespace

ResultCode ProcessSourcePattern(SplitContext& context, const char* pattern) {
  report::Reporter& reporter = context.reporter;
  PathBuilder sourcePath = FolderPath(context.config, FolderId::kSource);
  const std::size_t sourceLength = sourcePath.size();
  const auto archiveLength =
      static_cast<std::size_t>(config::FolderLength(context.config, FolderId::kSourceArchive));
  (void)sourcePath.Append(pattern);
  platform::FolderListing listing;
  if (!listing.Open(sourcePath.c_str())) {
    return ResultCode::kOk;  // nothing matches, or the folder cannot be listed
  }
  platform::ListingEntry entry;
  // The first fault that stopped only its own file (a source archived but not removed, a
  // journal that cannot be had): the others need not wait for it, and it ends the run's code.
  ResultCode firstFileFault = ResultCode::kOk;
  while (listing.Next(entry)) {
    if (entry.isFolder || platform::HasReservedPrefix(entry.name)) {
      continue;  // folders, and the tool's own files (lock, journals, temporary files)
    }
    sourcePath.Truncate(sourceLength);
    const std::size_t nameLength = std::strlen(entry.name);
    if (entry.nameUnrepresentable) {  // no path of the tool can open it: named and left alone
      (void)sourcePath.Append(entry.name, std::min(nameLength, kSourcePathMax - sourceLength));
      reporter.ShowTextAndName(MessageId::kNameUnrepresentable, sourcePath.c_str(), false);
      reporter.ShowName(" ", false);
      continue;
    }
    if (sourceLength + nameLength > kSourcePathMax) {
      reporter.ShowTextAndName(MessageId::kParameterFaulty, "SourceFolder", false);
      return ResultCode::kBadParameter;
    }
    if (archiveLength + nameLength > kArchivePathMax) {
      reporter.ShowTextAndName(MessageId::kParameterFaulty, "SourceArchiveFolder", false);
      return ResultCode::kBadParameter;
    }
    (void)sourcePath.Append(entry.name, nameLength);
    reporter.ShowTextAndName(MessageId::kProcessing, sourcePath.c_str(), false);
    bool onlyThisFile = false;
    const ResultCode result = HandleSourceFile(context, sourcePath.c_str(), entry, onlyThisFile);
    if (result == ResultCode::kSourceNotRemoved || onlyThisFile) {
      // The file is archived and its messages delivered, or it is left whole as it was.
      firstFileFault = firstFileFault == ResultCode::kOk ? result : firstFileFault;
    } else if (result != ResultCode::kOk) {
      return result;
    }
    reporter.ShowName(" ", false);
  }
  return firstFileFault;
}

ResultCode ProcessSources(SplitContext& context) {
  context.delivery.Prepare();
  for (int slot = 0; slot < context.config.SourceFilesCount; ++slot) {
    const ResultCode result = ProcessSourcePattern(context, context.config.SourceFiles[slot]);
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::split
