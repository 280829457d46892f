// The tag scanner: finds tags by name in a byte range of a source file without parsing it as XML,
// skipping comments and passing over CR and LF; and copies a range's bytes without line ends.
#pragma once

#include "core/position.h"
#include "core/result_code.h"
#include "report/reporter.h"
#include "split/source_reader.h"

namespace finvsort::split {

// What stopped a scan. The scanner only notes it; whoever called the scan reports it with
// ReportScanFault, once the lines that must come before it are out (the splitter names the
// messages staged before it first).
struct ScanFault {
  Position zeroByteAt = -1;  // with kZeroByte: where the byte of value 0 stands
  int osError = 0;           // with kIoFailed: the error number of the failed positioning or read
};

// Reports the fault behind a scan's result: for kZeroByte "Sourcefilen är felaktig i positionen"
// with the position counted from 1, for kIoFailed the error text, both indented. Other results
// report nothing.
void ReportScanFault(report::Reporter& reporter, ResultCode result, const ScanFault& fault);

struct TagMatch {
  Position tagStart = -1;  // the tag's "<"; -1 when none was found
  Position tagEnd = -1;    // the tag's closing ">"
  int selfClosing = 0;     // 1 when the last byte before ">" other than CR and LF is "/"
};

// Finds the first tag with the given name whose "<" through ">" lies in from..to (inclusive).
// kOk whether or not one was found; kIoFailed after a positioning or read failure, kZeroByte at a
// byte of value 0 in the scanned part, each noted in fault. On failure found is empty.
[[nodiscard]] ResultCode FindTag(ScanFault& fault, const char* name, SourceReader& source,
                                 Position from, Position to, TagMatch& found);

inline constexpr int kMaxTagNames = 4;

// Finds the first tag in from..to whose name is one of names[0..count) (1 to kMaxTagNames, none
// empty): the earliest of the tags that FindTag finds for each of them, in one scan. matched gets
// the bit 1 << k for each name found at that tag (more than one where CR or LF follows a name, as
// in "<Finvoice", CR, LF, "ReceiverInfo>"). The scan ends at that tag, so a byte 0 behind it is
// not read. Results as FindTag; matched is 0 when nothing is found.
[[nodiscard]] ResultCode FindFirstTag(ScanFault& fault, const char* const* names, int count,
                                      SourceReader& source, Position from, Position to,
                                      TagMatch& found, unsigned& matched);

// Copies the bytes of from..to (inclusive) into buffer, at most capacity, leaving out CR and LF.
// length counts the bytes stored, also on failure. kOk, or kIoFailed with the failure in fault.
[[nodiscard]] ResultCode ReadContent(ScanFault& fault, SourceReader& source, Position from,
                                     Position to, char* buffer, int capacity, int& length);

}  // namespace finvsort::split
