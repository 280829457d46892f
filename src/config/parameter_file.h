// Reading the parameter file into the run configuration.
#pragma once

#include "config/run_config.h"
#include "core/result_code.h"
#include "report/reporter.h"

namespace finvsort::config {

// The number of blanks (space, tab, LF, CR) at the start of the text.
int SkipBlanks(const char* text);

inline constexpr int kNotThisKey = -1;

// Matches one line (blanks at both ends already removed) against one key and stores its value.
// kNotThisKey when the line is not a line of this key; 0 when the value was copied into
// destination; 3 after reporting a value of the wrong length or a destination already filled.
int ParseParameterLine(report::Reporter& reporter, const char* line, const char* key,
                       char* destination, int shortest, int longest);

// Reads the file named by ParameterFileName. kOk at the end of the file and also when no file can
// stand under the name (platform::IsAbsentName); kBadParameter after reporting the first faulty
// line, or a file that is there and cannot be read. Once FinvoiceFolder is read, the reporter
// writes the run log as well.
[[nodiscard]] ResultCode ReadParameterFile(RunConfig& config, report::Reporter& reporter);

}  // namespace finvsort::config
