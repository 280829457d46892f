// The one buffer through which message files and archive copies are written. It is large, so that
// a message goes out in one write and an archive copy in few, and it exists once for the process,
// so that nothing is allocated per message or file. The two copies never run at the same time.
#pragma once

#include <cstddef>
#include <span>

namespace finvsort::split {

inline constexpr std::size_t kCopyBufferSize = std::size_t{256} * 1024;

// The buffer, kCopyBufferSize bytes; its content belongs to whoever copies now.
[[nodiscard]] std::span<char, kCopyBufferSize> CopyBuffer();

}  // namespace finvsort::split
