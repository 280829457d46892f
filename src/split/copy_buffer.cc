// The shared copy buffer, in static storage: its pages are touched only as far as copies reach.
#include "split/copy_buffer.h"

namespace finvsort::split {

std::span<char, kCopyBufferSize> CopyBuffer() {
  static char buffer[kCopyBufferSize];
  return std::span<char, kCopyBufferSize>(buffer);
}

}  // namespace finvsort::split
