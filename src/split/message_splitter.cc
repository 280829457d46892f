// The message splitter. Each message is framed by tag searches over byte positions (declaration,
// earliest root start tag, last declaration before it, root end tag), named from element values
// read by path inside its root, and copied through the copy buffer (rewritten in chunks of 2009
// bytes) into a staged file that gets its name only when whole (message_delivery.cc). A message
// that the journal of the source file holds as delivered by an earlier run is reported and not
// written again.
#include "split/message_splitter.h"

#include <cstring>

#include "folders/unique_name.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "split/copy_buffer.h"
#include "split/journal.h"
#include "split/message_delivery.h"
#include "split/path_lookup.h"
#include "split/root_search.h"
#include "split/tag_scanner.h"

namespace finvsort::split {
namespace {

using run::FolderId;
using run::MessageId;
using run::ResultCode;
using run::RunSettings;

constexpr char kDeclarationName[] = "?xml";
constexpr char kAckNamePart[] = "Finvoiceack";
constexpr std::size_t kChunkSize = run::kWorkBufferSize;  // 2009 bytes per rewritten chunk
constexpr std::size_t kEncodingValueLength = 13;          // "ISO-8859-15" with its two quotes
constexpr char kLineEnd[] = {'\r', '\n'};

struct MessageKind {
  const char* rootName;  // the root start tag searched
  const char* endName;   // the root end tag searched
  FolderId folder;       // the output folder of the kind
};

// The root searches run in this order; the tie rule below relies on the indices.
constexpr int kFinvoice = 0;
constexpr int kFinvoiceack = 1;
constexpr int kFinvoiceReceiverInfo = 2;
constexpr const char* kRootNames[RootSearches::kNames] = {"Finvoice", "Finvoiceack",
                                                          "FinvoiceReceiverInfo"};
constexpr MessageKind kKinds[] = {
    {kRootNames[kFinvoice], "/Finvoice", FolderId::kFinvoice},
    {kRootNames[kFinvoiceack], "/Finvoiceack", FolderId::kFinvoiceack},
    {kRootNames[kFinvoiceReceiverInfo], "/FinvoiceReceiverInfo", FolderId::kFinvoiceReceiverInfo},
};

// The earliest root start tag found, or -1. Equal positions arise only when CR or LF bytes follow
// a name; then Finvoice goes before FinvoiceReceiverInfo, which goes before Finvoiceack.
int ChooseKind(const TagMatch (&roots)[3]) {
  constexpr int kPreference[] = {kFinvoice, kFinvoiceReceiverInfo, kFinvoiceack};
  int kind = -1;
  for (int candidate : kPreference) {
    if (roots[candidate].tagStart >= 0 &&
        (kind < 0 || roots[candidate].tagStart < roots[kind].tagStart)) {
      kind = candidate;
    }
  }
  return kind;
}

// Frames the next message from search on. kOk with frame.kind -1 when there is none (no further
// declaration, or no root after it); else the scanner's failure. A message is incomplete when its
// range holds the start of a later message (a declaration, then a root start tag of one of the
// kinds) before its own end tag, or when it has no end tag: then restart is where framing goes on,
// the later declaration's "<", or size when no later message starts in it. Else restart is -1.
ResultCode FrameMessage(RunSettings& settings, SourceReader& source, RootSearches& rootSearches,
                        Position search, Position size, MessageFrame& frame, Position& restart) {
  frame = MessageFrame{};
  restart = -1;
  const Position last = size - 1;
  TagMatch declaration;
  ResultCode result = FindTag(settings, kDeclarationName, source, search, last, declaration);
  if (result != ResultCode::kOk || declaration.tagStart < 0) {
    return result;
  }
  TagMatch roots[RootSearches::kNames];
  TagMatch lastDeclaration;
  bool declarationKnown = false;
  result = rootSearches.FindEarliest(settings, source, declaration.tagEnd + 1, last, roots,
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
    result = FindTag(settings, kDeclarationName, source, declaration.tagEnd + 1, root.tagStart - 1,
                     later);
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
  frame.kind = kind;
  // The end tag and a declaration inside the message, in one scan that stops at the first of them.
  const char* const endOrDeclaration[] = {kKinds[kind].endName, kDeclarationName};
  TagMatch first;
  unsigned matched = 0;
  result =
      FindFirstTag(settings, endOrDeclaration, 2, source, root.tagEnd + 1, last, first, matched);
  if (result != ResultCode::kOk) {
    return result;
  }
  TagMatch endTag = first;
  if ((matched & 2U) != 0) {
    // A declaration first: the end tag lies behind it, and a root between them starts a later
    // message. Each scan starts after a ">" outside a comment, as the one scan would go on there.
    const TagMatch inner = first;
    result = FindTag(settings, kKinds[kind].endName, source, inner.tagEnd + 1, last, endTag);
    if (result != ResultCode::kOk) {
      return result;
    }
    const Position rangeEnd = endTag.tagStart >= 0 ? endTag.tagStart - 1 : last;
    TagMatch laterRoot;
    unsigned laterKinds = 0;
    result = FindFirstTag(settings, kRootNames, RootSearches::kNames, source, inner.tagEnd + 1,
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

// Writes the name part behind the kind's folder text and gives the length of folder and name
// part. A failed lookup has reported itself and only stops the joining.
int BuildNamePart(RunSettings& settings, SourceReader& source, const MessageFrame& frame) {
  const FolderId folder = kKinds[frame.kind].folder;
  char* path = run::FolderText(settings, folder);
  int length = run::FolderLength(settings, folder);
  if (frame.kind == kFinvoiceack) {
    std::memcpy(path + length, kAckNamePart, sizeof kAckNamePart);
    return length + static_cast<int>(sizeof kAckNamePart) - 1;
  }
  const bool invoice = frame.kind == kFinvoice;
  const char* templateText =
      invoice ? settings.FinvoiceFileName : settings.FinvoiceReceiverInfoFileName;
  const run::TemplateParts& parts =
      invoice ? settings.FinvoiceFileNameParts : settings.FinvoiceReceiverInfoFileNameParts;
  for (int i = 0; i < parts.count && length < kMessageNameBudget; ++i) {
    if (i > 0) {
      path[length++] = '_';
      if (length >= kMessageNameBudget) {
        break;
      }
    }
    int valueLength = 0;
    const ResultCode result = ReadPathValue(settings, templateText + parts.starts[i], source,
                                            frame.rootEnd + 1, frame.endTagStart - 1, path + length,
                                            kMessageNameBudget - length, valueLength);
    length += valueLength;
    if (result != ResultCode::kOk) {
      break;
    }
  }
  path[length] = '\0';
  return length;
}

bool IsLetter(char c, char upper) {
  return c == upper || c == upper + ('a' - 'A');
}

// Rewrites each "ISO-8859-15" in double quotes (ISO in either case) to "ISO-8859-1" within one
// chunk, in place; gives the chunk's new length. A value that crosses into the next chunk stays.
// Only a double quote can open a value, so the search jumps from one to the next.
std::size_t RewriteEncoding(char* chunk, std::size_t n) {
  std::size_t p = 0;
  while (n >= kEncodingValueLength && p <= n - kEncodingValueLength) {
    const void* quote = std::memchr(chunk + p, '"', n - kEncodingValueLength + 1 - p);
    if (quote == nullptr) {
      break;
    }
    p = static_cast<std::size_t>(static_cast<const char*>(quote) - chunk);
    if (IsLetter(chunk[p + 1], 'I') && IsLetter(chunk[p + 2], 'S') && IsLetter(chunk[p + 3], 'O') &&
        std::memcmp(chunk + p + 4, "-8859-15", 8) == 0 && chunk[p + 12] == '"') {
      std::memmove(chunk + p + 11, chunk + p + 12, n - (p + 12));
      --n;
      // The byte after the shortened value's closing quote is not taken as another opening one.
      p += kEncodingValueLength;
    } else {
      ++p;
    }
  }
  return n;
}

// Copies the framed bytes into the staged file, then CR LF. The bytes gather in the copy buffer
// and go out when it is full and at the end, so that a message of up to its size takes one write.
// With the rewrite on they are read in chunks of 2009 bytes counted from the declaration's "<",
// and each chunk is rewritten on its own. A failure drops the staged file, so no partly written
// message ever gets a name.
ResultCode CopyMessage(RunSettings& settings, SourceReader& source, const MessageFrame& frame,
                       platform::StagedFile& file) {
  const bool rewrite = settings.ChangeIso885915ToIso88591 != 0;
  const std::span<char, kCopyBufferSize> buffer = CopyBuffer();
  std::size_t used = 0;
  Position left = frame.endTagEnd - frame.declarationStart + 1;
  int osError = 0;
  while (left > 0) {
    const std::size_t wanted = rewrite ? kChunkSize : buffer.size();
    const std::size_t chunk =
        left < static_cast<Position>(wanted) ? static_cast<std::size_t>(left) : wanted;
    if (buffer.size() - used < chunk) {
      if (!file.Write(buffer.data(), used, &osError)) {
        return AbandonStagedMessage(settings, osError, MessageId::kFileWriteFailed);
      }
      used = 0;
    }
    char* const at = buffer.data() + used;
    if (!source.ReadExact(at, chunk, &osError)) {
      return AbandonStagedMessage(settings, osError, MessageId::kFileReadFailed);
    }
    left -= static_cast<Position>(chunk);
    used += rewrite ? RewriteEncoding(at, chunk) : chunk;
  }
  if (buffer.size() - used < sizeof kLineEnd) {
    if (!file.Write(buffer.data(), used, &osError)) {
      return AbandonStagedMessage(settings, osError, MessageId::kFileWriteFailed);
    }
    used = 0;
  }
  std::memcpy(buffer.data() + used, kLineEnd, sizeof kLineEnd);
  used += sizeof kLineEnd;
  if (!file.Write(buffer.data(), used, &osError)) {
    return AbandonStagedMessage(settings, osError, MessageId::kFileWriteFailed);
  }
  return FinishStagedMessage(settings);
}

// Names the framed message and copies it into a staged file; its name is given with its group.
ResultCode WriteMessage(RunSettings& settings, SourceReader& source, const MessageFrame& frame) {
  const FolderId folder = kKinds[frame.kind].folder;
  char* path = run::FolderText(settings, folder);
  char* namePart = path + run::FolderLength(settings, folder);
  int nameEnd = BuildNamePart(settings, source, frame);
  folders::SanitizeNamePart(namePart);
  nameEnd += static_cast<int>(folders::AvoidDeviceName(namePart));
  int osError = 0;
  if (!source.Seek(frame.declarationStart, &osError)) {
    run::ShowErrorText(settings, osError, true);
    return ResultCode::kIoFailed;
  }
  platform::StagedFile* file = nullptr;
  const ResultCode result = OpenStagedMessage(settings, folder, frame.kind, nameEnd, frame, &file);
  if (result != ResultCode::kOk) {
    return result;
  }
  return CopyMessage(settings, source, frame, *file);
}

// Reports a message that an earlier run delivered, in the place of its "Skrivs " line.
void ShowAlreadyWritten(RunSettings& settings, const char* path) {
  run::ShowTextAndName(settings, MessageId::kAlreadyWritten, path, true);
}

// The framing loop. Each message is staged, or reported as delivered when the journal has it.
ResultCode SplitMessages(RunSettings& settings, SourceReader& source, Position size, int& resumed) {
  resumed = 0;
  Position search = 0;
  RootSearches rootSearches(kRootNames, kDeclarationName);  // root searches of this file
  char deliveredPath[run::kScratchPathSize];
  while (search < size) {
    MessageFrame frame;
    Position restart = -1;
    ResultCode result = FrameMessage(settings, source, rootSearches, search, size, frame, restart);
    const ResultCode failure = TakeDeliveryFailure(settings);
    if (failure != ResultCode::kOk) {
      return failure;
    }
    if (result != ResultCode::kOk || frame.kind < 0) {
      return result;
    }
    if (restart >= 0) {
      // Not written: the source keeps it, and is archived when other messages were written.
      run::ShowText(settings, MessageId::kMessageIncomplete, true);
      search = restart;
      continue;
    }
    if (settings.Journal != nullptr &&
        settings.Journal->Delivered(frame.declarationStart, deliveredPath)) {
      ShowAlreadyWritten(settings, deliveredPath);
      ++resumed;
    } else {
      result = WriteMessage(settings, source, frame);
      if (result == ResultCode::kOk) {
        result = TakeDeliveryFailure(settings);
      }
      if (result != ResultCode::kOk) {
        return result;
      }
    }
    search = frame.endTagEnd + 1;
  }
  return ResultCode::kOk;
}

}  // namespace

ResultCode SplitSourceFile(RunSettings& settings, SourceReader& source, Position size,
                           int& messageCount) {
  messageCount = 0;
  (void)TakeNamedCount();
  ResultCode result = SplitMessages(settings, source, size, messageCount);
  // Messages still staged are named now, also after a failure: they are whole.
  const ResultCode naming = TakeDeliveryFailure(settings) != ResultCode::kOk
                                ? ResultCode::kIoFailed
                                : NameStagedMessages(settings);
  if (result == ResultCode::kOk) {
    result = naming;
  }
  messageCount += TakeNamedCount();
  return result;
}

}  // namespace finvsort::split
