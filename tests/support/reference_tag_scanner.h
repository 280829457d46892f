// The tag scanner as it first was, one byte per step, kept as the reference model that the scanner
// moving in bulk is compared with: by the unit tests over every range of random sources, and by the
// fuzz targets over whatever bytes the fuzzer makes. The rules are written once, one branch each in
// their order of precedence, and applied to bytes from either of two places:
// - through a SourceReader, one SourceReader::Next at a time, with the reports the tool makes (a
//   byte of value 0, a positioning or read failure), so that the outcome, the report and the result
//   can all be compared with FindTag's;
// - over the bytes in memory, never through a reader, so that the reader's blocks and its earlier
//   reads cannot hide a fault that they share with the scanner.
// The reference knows nothing of the scanner's code: it uses only the declarations of TagMatch and
// ScanMode and the fault record the scanner notes into.
#pragma once

#include <string_view>

#include "core/position.h"
#include "core/result_code.h"
#include "split/source_reader.h"
#include "split/tag_scanner.h"

namespace finvsort::test {

// What FindTag gives through the reader, one byte per step: the same outcome in found, the same
// result and the same fault noted in fault.
[[nodiscard]] ResultCode ReferenceFindTag(split::ScanFault& fault, const char* name,
                                          split::SourceReader& source, Position from, Position to,
                                          split::TagMatch& found);

// What FindTag gives for a file holding exactly source, worked out over the bytes in memory: kOk or
// kZeroByte (nothing is reported), and the tag found.
struct ReferenceScan {
  ResultCode result = ResultCode::kOk;
  split::TagMatch found;
};
[[nodiscard]] ReferenceScan ReferenceFindTag(std::string_view source, std::string_view name,
                                             Position from, Position to);

}  // namespace finvsort::test
