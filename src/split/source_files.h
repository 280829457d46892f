// Source file processing: every file of each pattern split, then archived and removed, or kept.
#pragma once

#include "core/result_code.h"
#include "split/split_context.h"

namespace finvsort::split {

// Handles every file in the source folder that matches the pattern. kOk when each was handled (also
// when nothing matched); otherwise the first failure's code (3, 6, 7, 8, 9 or 11), after its
// report.
[[nodiscard]] ResultCode ProcessSourcePattern(SplitContext& context, const char* pattern);

// Readies the delivery for the run (under the lock), then handles the patterns of the
// configuration in their order. kOk, or the first failure's code after its report.
[[nodiscard]] ResultCode ProcessSources(SplitContext& context);

}  // namespace finvsort::split
