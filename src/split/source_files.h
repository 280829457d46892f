// Source file processing: every file of one pattern split, then archived and removed, or kept.
#pragma once

#include "run/run_settings.h"

namespace finvsort::split {

// Handles every file in the source folder that matches the pattern. kOk when each was handled (also
// when nothing matched); otherwise the first failure's code (3, 6, 7, 8 or 9), after its report.
[[nodiscard]] run::ResultCode ProcessSourcePattern(run::RunSettings& settings, const char* pattern);

}  // namespace finvsort::split
