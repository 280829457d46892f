// Source file processing: every file of each pattern split, then archived and removed, or kept.
#pragma once

#include "core/result_code.h"
#include "split/split_context.h"

namespace finvsort::split {

// Handles every file in the source folder that matches the pattern. A file's own fault (its name
// too long for the source or archive path: 3; it cannot be opened: 6, or read: 7; a byte 0: 8; it
// cannot be removed: 11) leaves that file in the source folder, and the next file is handled; any
// other failure (a message or archive file that cannot be created: 6, or written: 7; no free
// name: 9) ends the handling at once. kOk when each file was handled (also when nothing
// matched); otherwise the first failure's code, after every report.
[[nodiscard]] ResultCode ProcessSourcePattern(SplitContext& context, const char* pattern);

// Readies the delivery for the run (under the lock), then handles the patterns of the
// configuration in their order, as above: a file's own fault lets the later files and patterns
// be handled, any other ends the run. kOk, or the first failure's code after its report.
[[nodiscard]] ResultCode ProcessSources(SplitContext& context);

}  // namespace finvsort::split
