// The tag scanner as it first was, one byte per step through SourceReader::Next, kept as the
// reference model: the scanner that moves in bulk must give the same outcome, report and result
// for every name, source and range.
#pragma once

#include <cstddef>
#include <cstring>

#include "split/tag_scanner.h"

namespace finvsort::split::reference {

inline constexpr int kReferenceNoByte = -1;

inline bool ReferenceIsLineEnd(int b) {
  return b == '\r' || b == '\n';
}

inline ResultCode ReferenceReportZeroByte(ScanFault& fault, Position p) {
  fault.zeroByteAt = p;
  return ResultCode::kZeroByte;
}

inline ResultCode ReferenceReportIoFailure(ScanFault& fault, int osError) {
  fault.osError = osError;
  return ResultCode::kIoFailed;
}

inline ResultCode ReferenceFindTag(ScanFault& fault, const char* name, SourceReader& source,
                                   Position from, Position to, TagMatch& found) {
  found = TagMatch{};
  // A name of no bytes would complete at every ">"; no caller seeks one.
  if (from >= to || name[0] == '\0') {
    return ResultCode::kOk;
  }
  int osError = 0;
  if (!source.Seek(from, &osError)) {
    return ReferenceReportIoFailure(fault, osError);
  }
  const std::size_t nameLength = std::strlen(name);
  const auto* nameBytes = reinterpret_cast<const unsigned char*>(name);
  ScanMode mode = ScanMode::Text;
  int dashCount = 0;                // "-" bytes in a row inside a comment
  Position candidate = -1;          // the last "<" outside comments
  std::size_t matchLength = 0;      // leading bytes of the name matched after the candidate
  int previous = kReferenceNoByte;  // the last byte handled other than CR and LF
  for (Position p = from; p <= to; ++p) {
    const int b = source.Next();
    if (b < 0) {
      if (source.ReadFailed()) {
        return ReferenceReportIoFailure(fault, source.LastError());
      }
      return ResultCode::kOk;
    }
    if (b == 0) {
      return ReferenceReportZeroByte(fault, p);
    }
    if (ReferenceIsLineEnd(b)) {
      continue;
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
        found.tagStart = candidate;
        found.tagEnd = p;
        found.selfClosing = previous == '/' ? 1 : 0;
        return ResultCode::kOk;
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
  return ResultCode::kOk;
}

}  // namespace finvsort::split::reference
