// What the history records of one message, one source file and one run, as the delivery gathers
// it: fixed buffers, made once for the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/message_kind.h"
#include "core/position.h"
#include "platform/platform.h"

namespace finvsort::history {

// The four values of an invoice that people look for, as the message holds them (raw bytes, no
// terminator counted in the lengths). The buffers are larger than the Finvoice limits of the
// elements, so that a value is cut only in a faulty message.
struct InvoiceFields {
  static constexpr int kSellerCapacity = 256;
  static constexpr int kShortCapacity = 64;
  char seller[kSellerCapacity] = {};
  int sellerLength = 0;
  char number[kShortCapacity] = {};
  int numberLength = 0;
  char date[kShortCapacity] = {};
  int dateLength = 0;
  char total[kShortCapacity] = {};
  int totalLength = 0;
};

// One message while it is staged and named.
struct MessageFacts {
  MessageKind kind = MessageKind::kFinvoice;
  Position position = -1;  // where its declaration starts in the source, counted from 0
  Position length = 0;     // its bytes in the source, declaration through end tag
  // The SHA-256 of the message file as written (lower-case hex): the digest the delivery took
  // for the journal, so that no byte is hashed twice.
  char sha256[platform::Sha256::kHexSize] = {};
  bool hasDigest = false;  // sha256 holds the file's
  bool hasFields = false;  // an invoice: fields were looked for
  InvoiceFields fields;
};

// What became of a source file.
enum class SourceOutcome {
  kHandling,    // being handled (a run that stopped before the end leaves this)
  kArchived,    // archived and removed from the source folder
  kNoMessages,  // kept: it holds no message
  kChanged,     // archived, but it changed while it was handled and was left
  kInUse,       // left: another process still writes it
  kNotRemoved,  // archived, but it could not be removed
  kFault,       // left by a fault, whose code is recorded
};

// What became of a message.
enum class MessageOutcome {
  kWritten,         // its file was written by this run
  kAlreadyWritten,  // its file was written by an earlier run that stopped before recording it
  kIncomplete,      // no end tag: not written
  kResent,          // the same bytes were delivered before: not written
};

const char* SourceOutcomeName(SourceOutcome outcome);
const char* MessageOutcomeName(MessageOutcome outcome);
const char* KindName(MessageKind kind);

// The earlier message a re-sent one repeats.
struct EarlierMessage {
  std::int64_t id = 0;
  char path[512] = {};     // UTF-8, as recorded
  char recorded[32] = {};  // when it was recorded, UTC ISO 8601
};

}  // namespace finvsort::history
