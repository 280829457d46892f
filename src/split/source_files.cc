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
    // source back without it.
    (void)platform::SyncFileSystem(FolderPath(context.config, FolderId::kSource).c_str(), &osError);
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

// Gives the delivery the journal of the source being split, and takes it away on every path.
class JournalInUse {
 public:
  JournalInUse(Delivery& delivery, SourceJournal& journal) : delivery_(delivery) {
    delivery_.UseJournal(&journal);
  }
  JournalInUse(const JournalInUse&) = delete;
  JournalInUse& operator=(const JournalInUse&) = delete;
  ~JournalInUse() { delivery_.UseJournal(nullptr); }

 private:
  Delivery& delivery_;
};

// Splits the source file at sourcePath, then archives and removes it or keeps it. kOk, or the
// failure's code after its report.
ResultCode HandleSourceFile(SplitContext& context, const char* sourcePath,
                            const platform::ListingEntry& entry) {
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
  SourceJournal journal;
  journal.Open(context.config, reporter, entry.name, identity);
  const JournalInUse inUse(context.delivery, journal);
  const char* archived = journal.ArchivedAs();
  Position archivedSize = -1;
  if (archived != nullptr &&
      platform::StatPath(archived, &osError, &archivedSize) == platform::PathKind::kFile &&
      archivedSize == entry.size) {
    // An earlier run finished the file but could not remove it: only the removal is left.
    reporter.ShowTextAndName(MessageId::kAlreadyArchived, archived, false);
    file.Close();
    return RemoveArchivedSource(context, sourcePath, identity, entry.size, journal);
  }
  // (A finished copy that is no longer there is made again; the messages are not.)
  SourceReader& source = context.reader;
  source.Attach(file);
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
  bool notRemoved = false;  // a source file was archived but could not be removed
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
    const ResultCode result = HandleSourceFile(context, sourcePath.c_str(), entry);
    if (result == ResultCode::kSourceNotRemoved) {
      // The file is archived and its messages delivered; the other files need not wait for it.
      notRemoved = true;
    } else if (result != ResultCode::kOk) {
      return result;
    }
    reporter.ShowName(" ", false);
  }
  return notRemoved ? ResultCode::kSourceNotRemoved : ResultCode::kOk;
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
