// The message splitter. Each message is framed by tag searches over byte positions
// (message_framing.cc: declaration, earliest root start tag, last declaration before it, root end
// tag), named from element values read by path inside its root, and copied (message_copy.cc) into
// a staged file that gets its name only when whole (delivery/message_delivery.cc). A message that
// the journal of the source file holds as delivered by an earlier run is reported and not written
// again.
//
// Lines keep the order of the file: before the splitter reports anything while messages wait in
// the delivery table for their names (a scan's fault, an incomplete message, a message delivered
// earlier), it has them named, so that their "Skrivs " lines come first.
#include "split/message_splitter.h"

#include <cstring>

#include "config/run_config.h"
#include "core/limits.h"
#include "core/message_kind.h"
#include "core/path_builder.h"
#include "folders/unique_name.h"
#include "platform/platform.h"
#include "report/messages.h"
#include "report/reporter.h"
#include "split/delivery/journal.h"
#include "split/delivery/message_delivery.h"
#include "split/message_copy.h"
#include "split/message_framing.h"
#include "split/path_lookup.h"
#include "split/path_memo.h"
#include "split/root_search.h"
#include "split/tag_scanner.h"

namespace finvsort::split {
namespace {

using config::FolderId;
using report::MessageId;

constexpr char kAckNamePart[] = "Finvoiceack";

// Writes the name part behind the kind's folder text in path. kOk; else the failure of the
// lookup, noted in fault, that stopped the joining (the name is then what was joined before it).
// The walks are remembered in memo, when there is one, for the history's invoice values.
ResultCode BuildNamePart(const config::RunConfig& config, ScanFault& fault, SourceReader& source,
                         const MessageFrame& frame, PathMemo* memo, PathBuilder& path) {
  const FolderId folder = FolderOfKind(frame.kind);
  path = config::FolderPath(config, folder);
  if (frame.kind == MessageKind::kFinvoiceack) {
    (void)path.Append(kAckNamePart);
    return ResultCode::kOk;
  }
  const bool invoice = frame.kind == MessageKind::kFinvoice;
  const char* templateText =
      invoice ? config.FinvoiceFileName : config.FinvoiceReceiverInfoFileName;
  const config::TemplateParts& parts =
      invoice ? config.FinvoiceFileNameParts : config.FinvoiceReceiverInfoFileNameParts;
  constexpr auto kBudget = static_cast<std::size_t>(kMessageNameBudget);
  for (int i = 0; i < parts.count && path.size() < kBudget; ++i) {
    if (i > 0) {
      (void)path.Append("_");
      if (path.size() >= kBudget) {
        break;
      }
    }
    int valueLength = 0;
    const ResultCode result = ReadPathValue(
        fault, templateText + parts.starts[i], source, frame.rootEnd + 1, frame.endTagStart - 1,
        path.End(), static_cast<int>(kBudget - path.size()), valueLength, memo);
    path.Grow(static_cast<std::size_t>(valueLength));
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  return ResultCode::kOk;
}

// Where the framed message lies, for the history; length up to end when it has no end tag.
MessageSpan SpanOf(const MessageFrame& frame, Position end) {
  return MessageSpan{frame.kind, frame.declarationStart, end - frame.declarationStart,
                     frame.rootEnd + 1, frame.endTagStart - 1};
}

// Reports a scan's fault after the waiting messages are named. A failure of the naming, reported
// before the fault, is the one that counts.
ResultCode ReportFaultInOrder(SplitContext& context, ResultCode result, const ScanFault& fault) {
  const NamingOutcome named = context.delivery.NameDue();
  if (named.droppedBehindFailure > 0) {
    return named.result;
  }
  ReportScanFault(context.reporter, result, fault);
  return named.result != ResultCode::kOk ? named.result : result;
}

// Names the framed message and copies it into a staged file; its name is given with its group.
ResultCode WriteMessage(SplitContext& context, SourceReader& source, const MessageFrame& frame) {
  PathBuilder path;
  ScanFault fault;
  PathMemo* memo = context.delivery.BeginLookups();
  const ResultCode lookup = BuildNamePart(context.config, fault, source, frame, memo, path);
  if (lookup != ResultCode::kOk) {
    // A failed lookup only stops the joining: the message is written under what was joined.
    const ResultCode reported = ReportFaultInOrder(context, lookup, fault);
    if (reported != lookup) {
      return reported;
    }
  }
  const FolderId folder = FolderOfKind(frame.kind);
  const std::size_t folderLength =
      static_cast<std::size_t>(config::FolderLength(context.config, folder));
  folders::SanitizeNamePart(path.data() + folderLength);
  (void)folders::AvoidDeviceName(path.data() + folderLength);
  path.Resync();
  context.delivery.NoteMessage(source, SpanOf(frame, frame.endTagEnd + 1));
  int osError = 0;
  if (!source.Seek(frame.declarationStart, &osError)) {
    if (const NamingOutcome named = context.delivery.NameDue(); named.droppedBehindFailure > 0) {
      return named.result;
    }
    context.reporter.ShowErrorText(osError, true);
    return ResultCode::kIoFailed;
  }
  platform::StagedFile* file = nullptr;
  const ResultCode result =
      context.delivery.OpenStaged(folder, frame.kind, path, frame.declarationStart, &file);
  if (result != ResultCode::kOk) {
    return result;
  }
  return CopyMessage(context, source, frame.endTagEnd - frame.declarationStart + 1, *file);
}

// Whether the journal holds the framed message as delivered by an earlier run, its bytes in the
// source still those whose digest the journal gives; it is then reported in the place of its
// "Skrivs " line, and its folder is flushed with the next group. A message whose bytes changed
// since its line is written anew, after a notice. A message that a killed run was naming (the
// journal's last line its m line) counts as delivered when the file at that name holds exactly
// its bytes, and gets its M line now; else it is written as any other. kOk, or the failure's code
// after its report.
ResultCode DeliveredEarlier(SplitContext& context, SourceJournal* journal, SourceReader& source,
                            const MessageFrame& frame, bool& delivered) {
  delivered = false;
  char recorded[SourceJournal::kDigestSize];
  char path[kScratchPathSize];
  // (A journal with no earlier lines left is not asked: the delivery may be writing it.)
  if (journal == nullptr || !journal->MayHoldEarlier()) {
    return ResultCode::kOk;
  }
  bool named = journal->Delivered(frame.declarationStart, recorded, path);
  const bool whenStopped =
      !named && journal->NamedWhenStopped(frame.declarationStart, recorded, path);
  if (!named && !whenStopped) {
    return ResultCode::kOk;
  }
  // Reported in order: the messages waiting for their names come first.
  if (const NamingOutcome due = context.delivery.NameDue(); due.result != ResultCode::kOk) {
    return due.result;
  }
  char now[SourceJournal::kDigestSize];
  int osError = 0;
  if (!source.Seek(frame.declarationStart, &osError) ||
      !DigestMessage(context, source, frame.endTagEnd - frame.declarationStart + 1, now,
                     &osError)) {
    context.reporter.ShowErrorText(osError, true);
    return ResultCode::kIoFailed;
  }
  if (whenStopped) {
    // The m line vouches for nothing by itself: only the file at its name holding these bytes.
    if (std::strcmp(recorded, now) != 0 || !FileHasDigest(context, path, now)) {
      return ResultCode::kOk;
    }
    if (!journal->RecordMessage(frame.declarationStart, now, path, &osError)) {
      context.reporter.ShowFailure(osError, true, MessageId::kJournalNotWritten);
      return ResultCode::kIoFailed;
    }
  } else {
    // A later run may have written the message again after its bytes changed: each of its lines
    // is asked.
    named = std::strcmp(recorded, now) == 0;
    while (!named && journal->DeliveredAgain(recorded, path)) {
      named = std::strcmp(recorded, now) == 0;
    }
    if (!named) {
      // Rewritten in place since: this message alone is written anew; the lines after it stand
      // for their own bytes, each proved by its own digest.
      context.reporter.ShowText(MessageId::kMessageChanged, true);
      return ResultCode::kOk;
    }
  }
  context.delivery.NoteEarlierDelivery(FolderOfKind(frame.kind));
  context.reporter.ShowTextAndName(MessageId::kAlreadyWritten, path, true);
  context.reporter.Tally().NoteMessage(frame.kind, report::MessageOutcome::kAlreadyWritten);
  delivered = true;
  return context.delivery.RecordAlreadyWritten(source, SpanOf(frame, frame.endTagEnd + 1), path,
                                               recorded);
}

// The framing loop. Each message is staged, or reported as delivered when the journal has it.
ResultCode SplitMessages(SplitContext& context, SourceJournal* journal, SourceReader& source,
                         Position size, int& resumed) {
  resumed = 0;
  Position search = 0;
  // The root searches of this file.
  RootSearches rootSearches(kRootNames, kDeclarationName, context.hooks.forgetRootSearches);
  while (search < size) {
    MessageFrame frame;
    Position restart = -1;
    ScanFault fault;
    ResultCode result = FrameMessage(fault, source, rootSearches, search, size, frame, restart);
    if (result != ResultCode::kOk) {
      return ReportFaultInOrder(context, result, fault);
    }
    if (!frame.framed) {
      return ResultCode::kOk;
    }
    if (restart >= 0) {
      // Not written: the source keeps it, and is archived when other messages were written.
      const NamingOutcome named = context.delivery.NameDue();
      if (named.droppedBehindFailure > 0) {
        return named.result;
      }
      result = named.result;
      context.reporter.ShowText(MessageId::kMessageIncomplete, true);
      context.reporter.Tally().NoteMessage(frame.kind, report::MessageOutcome::kIncomplete);
      if (result == ResultCode::kOk) {
        result = context.delivery.RecordIncomplete(SpanOf(frame, restart));
      }
      if (result != ResultCode::kOk) {
        return result;
      }
      search = restart;
      continue;
    }
    bool delivered = false;
    result = DeliveredEarlier(context, journal, source, frame, delivered);
    if (result != ResultCode::kOk) {
      return result;
    }
    if (delivered) {
      ++resumed;
    } else {
      result = WriteMessage(context, source, frame);
      if (result != ResultCode::kOk) {
        return result;
      }
    }
    search = frame.endTagEnd + 1;
  }
  return ResultCode::kOk;
}

}  // namespace

ResultCode SplitSourceFile(SplitContext& context, SourceReader& source, Position size,
                           int& messageCount) {
  messageCount = 0;
  Delivery& delivery = context.delivery;
  delivery.BeginSplit();
  ResultCode result = SplitMessages(context, delivery.JournalInUse(), source, size, messageCount);
  // Messages still staged are named now, also after a failure: they are whole.
  const NamingOutcome named = delivery.NameDue();
  if (result == ResultCode::kOk) {
    result = named.result;
  }
  messageCount += named.namedInSplit;
  return result;
}

}  // namespace finvsort::split
