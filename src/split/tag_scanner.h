// The tag scanner: finds tags by name in a byte range of a source file without parsing it as XML,
// skipping comments and passing over CR and LF; and copies a range's bytes without line ends.
#pragma once

#include "run/run_settings.h"
#include "split/scan_rules.h"
#include "split/source_reader.h"

namespace finvsort::split {

struct TagMatch {
  Position tagStart = -1;  // the tag's "<"; -1 when none was found
  Position tagEnd = -1;    // the tag's closing ">"
  int selfClosing = 0;     // 1 when the last byte before ">" other than CR and LF is "/"
};

// Finds the first tag with the given name whose "<" through ">" lies in from..to (inclusive).
// kOk whether or not one was found; kIoFailed after reporting a positioning or read failure;
// kZeroByte after reporting a byte of value 0 in the scanned part. On failure found is empty.
[[nodiscard]] run::ResultCode FindTag(run::RunSettings& settings, const char* name,
                                      SourceReader& source, Position from, Position to,
                                      TagMatch& found);

inline constexpr int kMaxTagNames = 4;

// Finds the first tag in from..to whose name is one of names[0..count) (1 to kMaxTagNames, none
// empty): the earliest of the tags that FindTag finds for each of them, in one scan. matched gets
// the bit 1 << k for each name found at that tag (more than one where CR or LF follows a name, as
// in "<Finvoice", CR, LF, "ReceiverInfo>"). The scan ends at that tag, so a byte 0 behind it is
// not read. Results as FindTag; matched is 0 when nothing is found.
[[nodiscard]] run::ResultCode FindFirstTag(run::RunSettings& settings, const char* const* names,
                                           int count, SourceReader& source, Position from,
                                           Position to, TagMatch& found, unsigned& matched);

// Copies the bytes of from..to (inclusive) into buffer, at most capacity, leaving out CR and LF.
// length counts the bytes stored, also on failure. kOk, or kIoFailed after reporting a failure.
[[nodiscard]] run::ResultCode ReadContent(run::RunSettings& settings, SourceReader& source,
                                          Position from, Position to, char* buffer, int capacity,
                                          int& length);

}  // namespace finvsort::split
