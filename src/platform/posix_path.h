// Path handling shared by the POSIX platform files: the tool's paths turned into the system's.
#pragma once

#include <cstddef>

namespace finvsort::platform::posix {

inline constexpr std::size_t kLocalPathCapacity = 4096;  // PATH_MAX on Linux, terminator included

// Copies the tool's path into local with every backslash turned into a slash. false, with
// ENAMETOOLONG, when it does not fit.
bool ToLocalPath(const char* path, char (&local)[kLocalPathCapacity], int* osError);

}  // namespace finvsort::platform::posix
