// Source file processing. Each file of the listing is split; a file that gave messages is copied
// into the source archive folder (source_archive.cc) and only then removed from the source folder.
//
// Guards that keep a message from being lost or repeated: every message file, the archive copy
// and their names are on stable storage before the source goes; the file removed must still be
// the file that was opened (same identity, and its size the listed size); and the journal of the
// source lets a later run go on where a crashed or failed one stopped.
#include "split/source_files.h"

#include <algorithm>
#include <cstring>

#include "config/run_config.h"
#include "core/limits.h"
#include "core/path_builder.h"
#include "core/position.h"
#include "platform/platform.h"
#include "report/messages.h"
#include "report/reporter.h"
#include "split/delivery/journal.h"
#include "split/delivery/message_delivery.h"
#include "split/delivery/source_archive.h"
#include "split/message_splitter.h"
#include "split/source_reader.h"

namespace finvsort::split {
namespace {

using config::FolderId;
using config::FolderPath;
using report::MessageId;

// Whether the file at path is the one whose identity was taken when it was opened (the same device
// and file id), whatever its size or time now.
bool StillTheOpenedFile(const char* path, const platform::FileIdentity& identity) {
  platform::FileIdentity now;
  int osError = 0;
  return platform::IdentityOfPath(path, &now, &osError) && now.device == identity.device &&
         now.fileId == identity.fileId;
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
  if (const ResultCode locked = context.delivery.ConfirmLock(); locked != ResultCode::kOk) {
    return locked;  // the journal keeps the source archived for the run that holds the folder
  }
  int osError = 0;
  bool changed = identity.size != listedSize;  // bytes came after the listing: not all archived
  if (!changed && platform::RemoveIfSame(sourcePath, identity, &changed, &osError)) {
    // The removal is durable before the journal goes, so that a power loss cannot bring the
    // source back without it. Without that flush the journal stays, and the next run removes it
    // after a flush of its own.
    if (!platform::SyncFileSystem(FolderPath(context.config, FolderId::kSource).c_str(),
                                  &osError)) {
      context.reporter.ShowFailure(osError, true, MessageId::kFileWriteFailed);
      return ResultCode::kIoFailed;
    }
    journal.Remove();
    context.reporter.Tally().NoteSourceRemoved();
    return ResultCode::kOk;
  }
  if (changed) {
    // Only the bytes of the file that was opened were split and archived; the file there now
    // may hold others (or more) and is left for the next run. When it is still the file that
    // was opened, its journal stays: the digests prove which messages the next run finds
    // unchanged, so that only the others are written. Another file in its place is a new one.
    context.reporter.ShowText(MessageId::kSourceChanged, true);
    context.reporter.Tally().NoteSourceLeft(report::LeftReason::kChanged);
    if (!StillTheOpenedFile(sourcePath, identity)) {
      journal.Remove();
    }
    return ResultCode::kOk;
  }
  if (platform::IsMissing(osError)) {
    journal.Remove();  // gone already: removed by someone else
    context.reporter.Tally().NoteSourceRemoved();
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

// What became of one source file. A failure of the file's own (its name fits no path, it cannot
// be opened or read, it holds a byte 0, it cannot be removed) stops that file alone: it stays in
// the source folder and the next file is handled. Any other failure (a folder's, the disk's, the
// names') would meet every later file too, and ends the run.
struct FileOutcome {
  ResultCode result = ResultCode::kOk;
  bool endsRun = false;
};

FileOutcome OwnFault(ResultCode result) {
  // A lost lock is never one file's fault: another run may hold the folder now. Nor is a stop.
  return {result, result == ResultCode::kLockUnusable || result == ResultCode::kStopped};
}

// The outcome of the split or the archive copy, by whose fault a failure is: the source's own
// when it holds a byte 0 or the last read of it failed (the splitter and the copy stop at such a
// read); else that of the files written from it. (A read failure after which the naming of the
// messages before it fails too counts as the source's; the disk's failure then meets the next
// file, and ends the run there.)
FileOutcome SplitOrCopyOutcome(ResultCode result, const SourceReader& source) {
  const bool own = result == ResultCode::kZeroByte ||
                   (result == ResultCode::kIoFailed && source.LastAccessFailed());
  return {result, result != ResultCode::kOk && !own};
}

// Splits the source file at sourcePath, then archives and removes it or keeps it. Every failure
// is reported before it comes back.
FileOutcome HandleSourceFile(SplitContext& context, const char* sourcePath,
                             const platform::ListingEntry& entry) {
  report::Reporter& reporter = context.reporter;
  platform::InputFile file;
  int osError = 0;
  platform::FileIdentity identity;
  switch (file.OpenUnlessBeingWritten(sourcePath, &osError)) {
  case platform::InputFile::OpenOutcome::kOpened:
    if (file.Identity(&identity, &osError)) {
      context.Recorder().NoteSourceIdentity(identity);
      break;
    }
    [[fallthrough]];
  case platform::InputFile::OpenOutcome::kFailed:
    // Unreadable for this account, or held under a write lease by its sender.
    reporter.ShowFailure(osError, true, MessageId::kFileOpenFailed);
    return OwnFault(ResultCode::kCannotOpen);
  case platform::InputFile::OpenOutcome::kBeingWritten:
    // Split now, the part still to come would be lost with the removed file.
    reporter.ShowText(MessageId::kSourceBeingWritten, true);
    reporter.Tally().NoteSourceLeft(report::LeftReason::kBeingWritten);
    return {};
  case platform::InputFile::OpenOutcome::kForeignLink:
    // Another account's link could lead the run to any file it may read; neither it nor what it
    // leads to is touched.
    reporter.ShowText(MessageId::kSourceIsForeignLink, true);
    reporter.Tally().NoteSourceLeft(report::LeftReason::kForeignLink);
    return {};
  case platform::InputFile::OpenOutcome::kMoreNames:
    // A hard link may be any file of the file system that its maker could link: neither name is
    // read, copied or removed. Like another account's link, no fault of the run's (exit 0).
    reporter.ShowText(MessageId::kSourceHasMoreNames, true);
    reporter.Tally().NoteSourceLeft(report::LeftReason::kMoreNames);
    return {};
  }
  SourceJournal journal;
  // No source is handled without its journal: what cannot be recorded would be written again. A
  // journal that cannot be had for a reason of the file's (another account's, a folder at its
  // name) stops that file; a full or failing disk ends the run.
  const ResultCode opened = journal.Open(context.config, reporter, entry.name, identity);
  if (opened != ResultCode::kOk) {
    return {opened, opened != ResultCode::kCannotOpen};
  }
  context.Recorder().NoteSourceJournal(journal.Resumed());
  const JournalInUse inUse(context.delivery, journal);
  SourceReader& source = context.reader;
  source.Attach(file);
  const char* archived = journal.ArchivedAs();
  if (archived != nullptr && InArchiveFolder(context.config, archived) &&
      HoldsSource(archived, source, entry.size, context.copyBuffer)) {
    // An earlier run finished the file but could not remove it: only the removal is left, once
    // what that run wrote is durable.
    reporter.ShowTextAndName(MessageId::kAlreadyArchived, archived, false);
    reporter.Tally().NoteSourceArchived();
    if (const ResultCode durable = MakeEarlierRunDurable(context); durable != ResultCode::kOk) {
      return {durable, true};
    }
    if (const ResultCode recorded = context.Recorder().RecordSourceArchived(archived);
        recorded != ResultCode::kOk) {
      return {recorded, true};
    }
    file.Close();
    return OwnFault(RemoveArchivedSource(context, sourcePath, identity, entry.size, journal));
  }
  // (A finished copy that is no longer there, or no longer the source's bytes, is made again;
  // the messages are not.)
  int messageCount = 0;
  const ResultCode result = SplitSourceFile(context, source, entry.size, messageCount);
  if (result != ResultCode::kOk) {
    // What was named stays delivered: made durable and confirmed for the next run. The file stays;
    // the message files written for it stay too. A run that lost its lock writes nothing more, not
    // even into the journal that another run may use now.
    if (result == ResultCode::kLockUnusable) {
      return {result, true};
    }
    if (context.delivery.MakeDurable() != ResultCode::kOk) {
      return {result, true};
    }
    return SplitOrCopyOutcome(result, source);
  }
  if (messageCount == 0) {
    reporter.Show(MessageText(MessageId::kNoMessagesFirstLine),
                  MessageText(MessageId::kNoMessagesSecondLine), true, true);
    reporter.Tally().NoteSourceLeft(report::LeftReason::kNoMessages);
    return {};
  }
  const TestHooks& hooks = context.hooks;
  if (hooks.beforeArchiving != nullptr) {
    hooks.beforeArchiving(hooks.context, sourcePath);
  }
  const ResultCode archiving = ArchiveSource(context, source, entry.size, entry.name, journal);
  file.Close();
  if (archiving != ResultCode::kOk) {
    return SplitOrCopyOutcome(archiving, source);
  }
  reporter.Tally().NoteSourceArchived();
  return OwnFault(RemoveArchivedSource(context, sourcePath, identity, entry.size, journal));
}

// The handling of the source files so far: the first failure's code, which the run ends with, and
// whether a failure that is no single file's own has ended the run.
struct SourcesProgress {
  ResultCode firstFault = ResultCode::kOk;
  bool ended = false;

  void Note(const FileOutcome& outcome) {
    if (firstFault == ResultCode::kOk) {
      firstFault = outcome.result;
    }
    ended = ended || outcome.endsRun;
  }
};

// A name that makes the source or the archive path too long for the tool: reported with the
// folder whose parameter leaves no room, then the source path (cut to the source path's room).
FileOutcome ShowNameTooLong(report::Reporter& reporter, PathBuilder& sourcePath, const char* key,
                            const char* name, std::size_t nameLength) {
  (void)sourcePath.Append(name, std::min(nameLength, kSourcePathMax - sourcePath.size()));
  reporter.Tally().BeginSource(sourcePath.c_str());
  reporter.ShowTextAndName(MessageId::kParameterFaulty, key, false);
  reporter.ShowName(sourcePath.c_str(), true);
  return OwnFault(ResultCode::kBadParameter);
}

// Handles every file of the source folder that matches the pattern, noting each failure in
// progress; a failure that ends the run stops the listing.
void HandlePattern(SplitContext& context, const char* pattern, SourcesProgress& progress) {
  report::Reporter& reporter = context.reporter;
  PathBuilder sourcePath = FolderPath(context.config, FolderId::kSource);
  const std::size_t sourceLength = sourcePath.size();
  const auto archiveLength =
      static_cast<std::size_t>(config::FolderLength(context.config, FolderId::kSourceArchive));
  (void)sourcePath.Append(pattern);
  platform::FolderListing listing;
  if (!listing.Open(sourcePath.c_str())) {
    return;  // nothing matches, or the folder cannot be listed
  }
  platform::ListingEntry entry;
  while (!progress.ended && listing.Next(entry)) {
    if (platform::StopRequested()) {
      // Asked to stop: before the next file, as before the next name (the notice comes with it).
      progress.Note(OwnFault(context.delivery.ConfirmLock()));
      break;
    }
    if (entry.isFolder || platform::HasReservedPrefix(entry.name)) {
      continue;  // folders, and the tool's own files (lock, journals, temporary files)
    }
    sourcePath.Truncate(sourceLength);
    const std::size_t nameLength = std::strlen(entry.name);
    FileOutcome outcome;
    if (entry.nameUnrepresentable) {  // no path of the tool can open it: named and left alone
      (void)sourcePath.Append(entry.name, std::min(nameLength, kSourcePathMax - sourceLength));
      reporter.ShowTextAndName(MessageId::kNameUnrepresentable, sourcePath.c_str(), false);
      reporter.Tally().BeginSource(sourcePath.c_str());
      reporter.Tally().NoteSourceLeft(report::LeftReason::kNameUnrepresentable);
    } else if (sourceLength + nameLength > kSourcePathMax) {
      outcome = ShowNameTooLong(reporter, sourcePath, "SourceFolder", entry.name, nameLength);
    } else if (archiveLength + nameLength > kArchivePathMax) {
      outcome =
          ShowNameTooLong(reporter, sourcePath, "SourceArchiveFolder", entry.name, nameLength);
    } else {
      (void)sourcePath.Append(entry.name, nameLength);
      reporter.ShowTextAndName(MessageId::kProcessing, sourcePath.c_str(), false);
      reporter.Tally().BeginSource(sourcePath.c_str());
      context.Recorder().BeginSource(sourcePath.c_str(), entry.size);
      outcome = HandleSourceFile(context, sourcePath.c_str(), entry);
      // The history records what became of the file; a history that fails ends the run.
      const history::SourceRecord recorded = context.delivery.FinishSource(outcome.result);
      outcome.result = recorded.result;
      outcome.endsRun = outcome.endsRun || recorded.endsRun;
    }
    progress.Note(outcome);
    reporter.Tally().EndSource(outcome.result);
    reporter.Tally().NoteFault(outcome.result);
    if (!progress.ended) {
      reporter.ShowName(" ", false);
    }
  }
}

}  // namespace

ResultCode ProcessSourcePattern(SplitContext& context, const char* pattern) {
  SourcesProgress progress;
  HandlePattern(context, pattern, progress);
  return progress.firstFault;
}

ResultCode ProcessSources(SplitContext& context) {
  context.delivery.Prepare();
  SourcesProgress progress;
  for (int slot = 0; slot < context.config.SourceFilesCount && !progress.ended; ++slot) {
    HandlePattern(context, context.config.SourceFiles[slot], progress);
  }
  return progress.firstFault;
}

}  // namespace finvsort::split
