// Framing of messages by tag searches over byte positions. Nothing is read but the tags searched:
// the message's bytes are copied later, by the splitter.
#include "split/message_framing.h"

#include "config/run_config.h"
#include "core/message_kind.h"
#include "core/position.h"
#include "core/result_code.h"
#include "split/root_search.h"
#include "split/source_reader.h"
#include "split/tag_scanner.h"

namespace finvsort::split {
namespace {

using config::FolderId;

struct KindRule {
  const char* rootName;  // the root start tag searched
  const char* endName;   // the root end tag searched
  FolderId folder;       // the output folder of the kind
};

constexpr KindRule kKinds[kMessageKindCount] = {
    {kRootNames[0], "/Finvoice", FolderId::kFinvoice},
    {kRootNames[1], "/Finvoiceack", FolderId::kFinvoiceack},
    {kRootNames[2], "/FinvoiceReceiverInfo", FolderId::kFinvoiceReceiverInfo},
};
static_assert(RootSearches::kNames == kMessageKindCount);

const KindRule& RuleOf(MessageKind kind) {
  return kKinds[KindIndex(kind)];
}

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

}  // namespace

ResultCode FrameMessage(ScanFault& fault, SourceReader& source, RootSearches& rootSearches,
                        Position search, Position size, MessageFrame& frame, Position& restart) {
  restart = -1;
  const ResultCode result = FindMessageStart(fault, source, rootSearches, search, size, frame);
  if (result != ResultCode::kOk || !frame.framed) {
    return result;
  }
  return FindMessageEnd(fault, source, size, frame, restart);
}

config::FolderId FolderOfKind(MessageKind kind) {
  return RuleOf(kind).folder;
}

}  // namespace finvsort::split
