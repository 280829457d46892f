// Folder validation: the eight folder texts brought into one form and compared, on text alone.
#pragma once

#include <array>

#include "config/run_config.h"
#include "core/result_code.h"
#include "report/reporter.h"

namespace finvsort::config {

// Brings a folder text into normalised form in place: a backslash is appended unless the text ends
// in a backslash or a slash. The new length, 1 to 240; 0 when the text is empty or would be longer
// than 240 bytes (then it is left unchanged).
int NormalizeFolder(char* folder);

// 0 when none of the others names the same folder (same length, equal up to ASCII letter case),
// else the number (1 to 7) of the first that does. Null texts are passed over; a null folder gives
// 0.
int FindDuplicateFolder(const char* folder, const std::array<const char*, 7>& others);

// Normalises the eight folders in their fixed order, sets FolderLengths and refuses a folder that
// is too long or names the same folder as another. kOk, or kBadParameter after reporting the fault.
[[nodiscard]] ResultCode ValidateFolders(RunConfig& config, report::Reporter& reporter);

}  // namespace finvsort::config
