// The byte position type of files: a word that every layer speaks, the platform included.
#pragma once

#include <cstdint>

namespace finvsort {

// A 0-based byte position or size in a file, -1 for none; 64-bit, so that files of 2 GiB and
// more split right.
using Position = std::int64_t;

}  // namespace finvsort
