// Framing of messages in a source file by tag searches over byte positions: the declaration, the
// earliest root start tag after it, the last declaration before that root, and the root's end tag.
#pragma once

#include "config/run_config.h"
#include "core/message_kind.h"
#include "core/position.h"
#include "core/result_code.h"
#include "split/root_search.h"
#include "split/source_reader.h"
#include "split/tag_scanner.h"

namespace finvsort::split {

inline constexpr char kDeclarationName[] = "?xml";

// In MessageKind order, which is the order of the root searches; the framing's tie rule relies on
// it.
inline constexpr const char* kRootNames[RootSearches::kNames] = {"Finvoice", "Finvoiceack",
                                                                 "FinvoiceReceiverInfo"};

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

// The output folder of the kind.
config::FolderId FolderOfKind(MessageKind kind);

// Frames the next message from search on: its declaration, the last one before the earliest root
// start tag, and that root (frame.framed false when there is none: no further declaration, or no
// root after it); then its end tag. A message is incomplete when its range holds the start of a
// later message before its own end tag, or when it has no end tag: restart is then where framing
// goes on, the later declaration's "<", or size when no later message starts in it; else restart
// is -1. kOk, or the scanner's failure.
[[nodiscard]] ResultCode FrameMessage(ScanFault& fault, SourceReader& source,
                                      RootSearches& rootSearches, Position search, Position size,
                                      MessageFrame& frame, Position& restart);

}  // namespace finvsort::split
