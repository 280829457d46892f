// The parts of a path text that the platform files take apart: the tool's texts use both the
// backslash and the slash as separators. Included only by the platform layer's own files.
#pragma once

#include <cstddef>

#include "core/text_rules.h"

namespace finvsort::platform {

// Where a path's own name begins: behind its last separator (0 when it has none).
inline std::size_t NameStart(const char* path) {
  std::size_t start = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (IsSeparator(path[i])) {
      start = i + 1;
    }
  }
  return start;
}

}  // namespace finvsort::platform
