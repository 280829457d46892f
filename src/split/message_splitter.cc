// The message splitter. Each message is framed by tag searches over byte positions (declaration,
// earliest root start tag, last declaration before it, root end tag), named from element values
// read by path inside its root, and copied (message_copy.cc) into a staged file that gets its name
// only when whole (message_delivery.cc). A message
// that the journal of the source file holds as delivered by an earlier run is reported and not
// written again.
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
#include "split/journal.h"
#include "split/message_copy.h"
#include "split/path_lookup.h"
#include "split/path_memo.h"
#include "split/root_search.h"
#include "split/tag_scanner.h"

namespace finvsort::split {
namespace {

using config::FolderId;
using report::MessageId;

constexpr char kDeclarationName[] = "?xml";
constexpr char kAckNamePart[] = "Finvoiceack";

struct KindRule {
  const char* rootName;  // the root start tag searched
  const char* endName;   // the root end tag searched
  FolderId folder;       // the output folder of the kind
};

// In MessageKind order, which is the order of the root searches; the tie rule below relies on it.
constexpr const char* kRootNames[RootSearches::kNames] = {"Finvoice", "Finvoiceack",
                                                          "FinvoiceReceiverInfo"};
constexpr KindRule kKinds[kMessageKindCount] = {
    {kRootNames[0], "/Finvoice", FolderId::kFinvoice},
    {kRootNames[1], "/Finvoiceack", FolderId::kFinvoiceack},
    {kRootNames[2], "/FinvoiceReceiverInfo", FolderId::kFinvoiceReceiverInfo},
};
static_assert(RootSearches::kNames == kMessageKindCount);

const KindRule& RuleOf(MessageKind kind) {
  return kKinds[KindIndex(kind)];
}

// Positions that frame one message while it is handled.
struct MessageFrame {
  Position declarationStart = -1;
  Position declarationEnd = -1;
  Position rootStart = -1;
  Position rootEnd = -1;
  Position endTagStart = -1;
  Position endTagEnd = -1;
  bool framed = false;  // a declaration and a root after it were found
  MessageKind kind = MessageKind::kFinvoice;
};

// The earliest root start tag found, or -1. Equal positions arise only when CR or LF bytes follow
// a name; then Finvoice goes before FinvoiceReceiverInfo, which goes before Finvoiceack.
int ChooseKind(const TagMatch (&roots)[kMessageKindCount]) {
  constexpr MessageKind kPreference[] = {MessageKind::kFinvoice, MessageKind::kFinvoiceReceiverInfo,
                                         MessageKind::kFinvoiceack};
  int kind = -1;
  for (const MessageKind candidate : kPreference) {
    const int index = KindIndex(candidate);
    if (roots[index].tagStart >= 0 && (kind < 0 || roots[index].tagStart < roots[kind].tagStart)) {
      kind = index;
    }
  }
  return kind;
}

// Finds where the next message from search on starts: its declaration, the last one before the
// earliest root start tag, and that root. kOk with frame.framed false when there is none (no
// further declaration, or no root after it); else the scanner's failure.
ResultCode FindMessageStart(ScanFault& fault, SourceReader& source, RootSearches& rootSearches,
                            Position search, Position size, MessageFrame& frame) {
  frame = MessageFrame{};
  const Position last = size - 1;
  TagMatch declaration;
  ResultCode result = FindTag(fault, kDeclarationName, source, search, last, declaration);
  if (result != ResultCode::kOk || declaration.tagStart < 0) {
    return result;
  }
  TagMatch roots[RootSearches::kNames];
  TagMatch lastDeclaration;
  bool declarationKnown = false;
  result = rootSearches.FindEarliest(fault, source, declaration.tagEnd + 1, last, roots,
                                     lastDeclaration, declarationKnown);
  if (result != ResultCode::kOk) {
    return result;
  }
  const int kind = ChooseKind(roots);
  if (kind < 0) {
    return ResultCode::kOk;
  }
  const TagMatch& root = roots[kind];
  // The message starts at the last declaration before its root; whatever lies before that
  // declaration is skipped. The root search may have met them all on its way already.
  if (declarationKnown && lastDeclaration.tagStart >= 0) {
    declaration = lastDeclaration;
  }
  while (!declarationKnown) {
    TagMatch later;
    result =
        FindTag(fault, kDeclarationName, source, declaration.tagEnd + 1, root.tagStart - 1, later);
    if (result != ResultCode::kOk) {
      return result;
    }
    if (later.tagStart < 0) {
      break;
    }
    declaration = later;
  }
  frame.declarationStart = declaration.tagStart;
  frame.declarationEnd = declaration.tagEnd;
  frame.rootStart = root.tagStart;
  frame.rootEnd = root.tagEnd;
  frame.kind = static_cast<MessageKind>(kind);
  frame.framed = true;
  return ResultCode::kOk;
}

// Finds the end tag of the message whose start is framed. A message is incomplete when its range
// holds the start of a later message (a declaration, then a root start tag of one of the kinds)
// before its own end tag, or when it has no end tag: then restart is where framing goes on, the
// later declaration's "<", or size when no later message starts in it. Else restart is -1 and the
// end tag is framed. kOk, or the scanner's failure.
ResultCode FindMessageEnd(ScanFault& fault, SourceReader& source, Position size,
                          MessageFrame& frame, Position& restart) {
  restart = -1;
  const Position last = size - 1;
  const char* const endName = RuleOf(frame.kind).endName;
  // The end tag and a declaration inside the message, in one scan that stops at the first of them.
  const char* const endOrDeclaration[] = {endName, kDeclarationName};
  TagMatch first;
  unsigned matched = 0;
  ResultCode result =
      FindFirstTag(fault, endOrDeclaration, 2, source, frame.rootEnd + 1, last, first, matched);
  if (result != ResultCode::kOk) {
    return result;
  }
  TagMatch endTag = first;
  if ((matched & 2U) != 0) {
    // A declaration first: the end tag lies behind it, and a root between them starts a later
    // message. Each scan starts after a ">" outside a comment, as the one scan would go on there.
    const TagMatch inner = first;
    result = FindTag(fault, endName, source, inner.tagEnd + 1, last, endTag);
    if (result != ResultCode::kOk) {
      return result;
    }
    const Position rangeEnd = endTag.tagStart >= 0 ? endTag.tagStart - 1 : last;
    TagMatch laterRoot;
    unsigned laterKinds = 0;
    result = FindFirstTag(fault, kRootNames, RootSearches::kNames, source, inner.tagEnd + 1,
                          rangeEnd, laterRoot, laterKinds);
    if (result != ResultCode::kOk) {
      return result;
    }
    if (laterRoot.tagStart >= 0) {
      restart = inner.tagStart;
      return ResultCode::kOk;
    }
  }
  if (endTag.tagStart < 0) {
    restart = size;
    return ResultCode::kOk;
  }
  frame.endTagStart = endTag.tagStart;
  frame.endTagEnd = endTag.tagEnd;
  return ResultCode::kOk;
}

// Frames the next message from search on; see FindMessageStart and FindMessageEnd.
ResultCode FrameMessage(ScanFault& fault, SourceReader& source, RootSearches& rootSearches,
                        Position search, Position size, MessageFrame& frame, Position& restart) {
  restart = -1;
  const ResultCode result = FindMessageStart(fault, source, rootSearches, search, size, frame);
  if (result != ResultCode::kOk || !frame.framed) {
    return result;
  }
  return FindMessageEnd(fault, source, size, frame, restart);
}

// Writes the name part behind the kind's folder text in path. kOk; else the failure of the
// lookup, noted in fault, that stopped the joining (the name is then what was joined before it).
// The walks are remembered in memo, when there is one, for the history's invoice values.
ResultCode BuildNamePart(const config::RunConfig& config, ScanFault& fault, SourceReader& source,
                         const MessageFrame& frame, PathMemo* memo, PathBuilder& path) {
  const FolderId folder = RuleOf(frame.kind).folder;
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
  if (const ResultCode settled = context.delivery.Settle(); settled != ResultCode::kOk) {
    return settled;
  }
  const ResultCode named = context.delivery.NamePending();
  ReportScanFault(context.reporter, result, fault);
  return named != ResultCode::kOk ? named : result;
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
  const FolderId folder = RuleOf(frame.kind).folder;
  const std::size_t folderLength =
      static_cast<std::size_t>(config::FolderLength(context.config, folder));
  folders::SanitizeNamePart(path.data() + folderLength);
  (void)folders::AvoidDeviceName(path.data() + folderLength);
  path.Resync();
  context.delivery.NoteMessage(source, SpanOf(frame, frame.endTagEnd + 1));
  int osError = 0;
  if (!source.Seek(frame.declarationStart, &osError)) {
    if (const ResultCode settled = context.delivery.Settle(); settled != ResultCode::kOk) {
      return settled;
    }
    (void)context.delivery.NamePending();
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
// since its line is written anew, after a notice. kOk, or the failure's code after its report.
ResultCode DeliveredEarlier(SplitContext& context, SourceJournal* journal, SourceReader& source,
                            const MessageFrame& frame, bool& delivered) {
  delivered = false;
  char recorded[SourceJournal::kDigestSize];
  char path[kScratchPathSize];
  // (A journal with no earlier lines left is not asked: the delivery may be writing it.)
  if (journal == nullptr || !journal->MayHoldEarlier() ||
      !journal->Delivered(frame.declarationStart, recorded, path)) {
    return ResultCode::kOk;
  }
  // Reported in order: the messages waiting for their names come first.
  const ResultCode named = context.delivery.NamePending();
  if (named != ResultCode::kOk) {
    return named;
  }
  char now[SourceJournal::kDigestSize];
  int osError = 0;
  if (!source.Seek(frame.declarationStart, &osError) ||
      !DigestMessage(context, source, frame.endTagEnd - frame.declarationStart + 1, now,
                     &osError)) {
    context.reporter.ShowErrorText(osError, true);
    return ResultCode::kIoFailed;
  }
  // A later run may have written the message again after its bytes changed: each of its lines
  // is asked.
  bool same = std::strcmp(recorded, now) == 0;
  while (!same && journal->DeliveredAgain(recorded, path)) {
    same = std::strcmp(recorded, now) == 0;
  }
  if (!same) {
    // Rewritten in place since: this message alone is written anew; the lines after it stand
    // for their own bytes, each proved by its own digest.
    context.reporter.ShowText(MessageId::kMessageChanged, true);
    return ResultCode::kOk;
  }
  context.delivery.NoteEarlierDelivery(RuleOf(frame.kind).folder);
  context.reporter.ShowTextAndName(MessageId::kAlreadyWritten, path, true);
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
      if (result = context.delivery.Settle(); result != ResultCode::kOk) {
        return result;
      }
      result = context.delivery.NamePending();
      context.reporter.ShowText(MessageId::kMessageIncomplete, true);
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
  (void)delivery.TakeNamedCount();
  ResultCode result = SplitMessages(context, delivery.JournalInUse(), source, size, messageCount);
  // Messages still staged are named now, also after a failure: they are whole.
  const ResultCode naming = delivery.NamePending();
  if (result == ResultCode::kOk) {
    result = naming;
  }
  messageCount += delivery.TakeNamedCount();
  return result;
}

}  // namespace finvsort::split
