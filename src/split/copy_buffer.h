// The one buffer through which message files and archive copies are written. It is large, so that
// a message goes out in one write and an archive copy in few, and it exists once for the run (in
// the split context), so that nothing is allocated per message or file. The copies never run at
// the same time; whoever copies owns its content for the time of the copy.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace finvsort::split {

inline constexpr std::size_t kCopyBufferSize = std::size_t{256} * 1024;

using CopyBuffer = std::array<char, kCopyBufferSize>;
using CopySpan = std::span<char, kCopyBufferSize>;

}  // namespace finvsort::split
