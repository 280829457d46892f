// The reference tag scanner: the rules once, fed one byte per step from a reader or from memory.
#include "support/reference_tag_scanner.h"

#include <cstddef>
#include <cstring>

#include "split/scan_rules.h"

namespace finvsort::test {
namespace {

using split::ScanMode;
using split::TagMatch;

constexpr int kNoByte = -1;      // the previous byte before the first one handled
constexpr int kEndOfBytes = -1;  // what a byte source gives past its last byte

// How the rules ended a scan.
enum class Stop {
  kFound,        // at the ">" of a tag of the name
  kRangeEnd,     // past to
  kNoMoreBytes,  // the byte source gave kEndOfBytes
  kZeroByte,     // at a byte of value 0
};

struct Outcome {
  Stop stop = Stop::kRangeEnd;
  Position at = -1;  // kZeroByte: where the byte is
  TagMatch found;    // kFound: the tag
};

// A name of no bytes would complete at every ">"; FindTag finds nothing for it, and no caller seeks
// one. A range of one byte holds no tag and is not even read.
bool NothingToScan(std::string_view name, Position from, Position to) {
  return from >= to || name.empty();
}

// Applies the rules to the bytes at from..to, which nextByte(p) gives one at a time in order (0 to
// 255, or kEndOfBytes past the last one). Every byte is handled on its own, by the first rule that
// applies, in the order written.
template <class NextByte>
Outcome ApplyRules(std::string_view name, Position from, Position to, NextByte nextByte) {
  Outcome outcome;
  const std::size_t nameLength = name.size();
  const auto* nameBytes = reinterpret_cast<const unsigned char*>(name.data());
  ScanMode mode = ScanMode::Text;
  int dashCount = 0;            // "-" bytes in a row inside a comment
  Position candidate = -1;      // the last "<" outside comments
  std::size_t matchLength = 0;  // leading bytes of the name matched after the candidate
  int previous = kNoByte;       // the last byte handled other than CR and LF
  for (Position p = from; p <= to; ++p) {
    const int b = nextByte(p);
    if (b == kEndOfBytes) {
      outcome.stop = Stop::kNoMoreBytes;
      return outcome;
    }
    if (b == 0) {
      outcome.stop = Stop::kZeroByte;
      outcome.at = p;
      return outcome;
    }
    if (b == '\r' || b == '\n') {
      continue;  // passed over everywhere: a tag, a name or a comment end may be broken over lines
    }
    const bool complete = matchLength == nameLength;
    if (mode == ScanMode::Comment) {
      if (b == '-') {
        ++dashCount;
      } else {
        if (b == '>' && dashCount >= 2) {
          mode = ScanMode::Text;
        }
        dashCount = 0;
      }
    } else if (b == '<') {
      candidate = p;
      matchLength = 0;
      mode = ScanMode::Text;
    } else if (previous == '<') {
      if (b == '!') {
        mode = ScanMode::AfterBang;
      } else if (b == nameBytes[0]) {
        matchLength = 1;
      }
    } else if (mode == ScanMode::AfterBang && b == '-') {
      mode = ScanMode::AfterBangDash;
    } else if (mode == ScanMode::AfterBangDash && b == '-') {
      mode = ScanMode::Comment;
      dashCount = 0;
    } else if (b == '>') {
      mode = ScanMode::Text;
      if (complete) {
        outcome.stop = Stop::kFound;
        outcome.found = {candidate, p, previous == '/' ? 1 : 0};
        return outcome;
      }
      matchLength = 0;
    } else if (b == ' ' || b == '\t' || b == '/') {
      mode = ScanMode::Text;
      if (!complete) {
        matchLength = 0;
      }
    } else {
      mode = ScanMode::Text;
      if (matchLength > 0 && !complete && b == nameBytes[matchLength]) {
        ++matchLength;
      } else if (!complete || p == candidate + 1 + static_cast<Position>(nameLength)) {
        // A partial match is dropped; a byte straight after a complete name makes it a longer
        // name ("Finvoiceack").
        matchLength = 0;
      }
      // Otherwise a separator or a line end stood after the name, and b belongs to the attributes.
    }
    previous = b;
  }
  return outcome;
}

// The tool's report of a byte of value 0 at p, counted from 1 for the reader, written anew here.
ResultCode NoteZeroByte(split::ScanFault& fault, Position p) {
  fault.zeroByteAt = p;
  return ResultCode::kZeroByte;
}

ResultCode NoteIoFailure(split::ScanFault& fault, int osError) {
  fault.osError = osError;
  return ResultCode::kIoFailed;
}

}  // namespace

ResultCode ReferenceFindTag(split::ScanFault& fault, const char* name, split::SourceReader& source,
                            Position from, Position to, TagMatch& found) {
  found = TagMatch{};
  const std::string_view nameText(name, std::strlen(name));
  if (NothingToScan(nameText, from, to)) {
    return ResultCode::kOk;
  }
  int osError = 0;
  if (!source.Seek(from, &osError)) {
    return NoteIoFailure(fault, osError);
  }
  const Outcome outcome =
      ApplyRules(nameText, from, to, [&source](Position /*p*/) { return source.Next(); });
  switch (outcome.stop) {
  case Stop::kFound:
    found = outcome.found;
    break;
  case Stop::kZeroByte:
    return NoteZeroByte(fault, outcome.at);
  case Stop::kNoMoreBytes:
    if (source.ReadFailed()) {
      return NoteIoFailure(fault, source.LastError());
    }
    break;
  case Stop::kRangeEnd:
    break;
  }
  return ResultCode::kOk;
}

ReferenceScan ReferenceFindTag(std::string_view source, std::string_view name, Position from,
                               Position to) {
  ReferenceScan scan;
  if (NothingToScan(name, from, to)) {
    return scan;
  }
  const Position size = static_cast<Position>(source.size());
  const Outcome outcome = ApplyRules(name, from, to, [source, size](Position p) {
    return p >= 0 && p < size
               ? static_cast<int>(static_cast<unsigned char>(source[static_cast<std::size_t>(p)]))
               : kEndOfBytes;
  });
  if (outcome.stop == Stop::kFound) {
    scan.found = outcome.found;
  } else if (outcome.stop == Stop::kZeroByte) {
    scan.result = ResultCode::kZeroByte;
  }
  return scan;
}

}  // namespace finvsort::test
