// Windows wildcard matching and NTFS name order, decided on bytes alone so that both builds share
// them and the POSIX listing can emulate what FindFirstFileA does.
#include "platform/wildcard.h"

#include <cstddef>
#include <cstring>

#include "core/text_rules.h"
#include "platform/platform.h"

namespace finvsort::platform {
namespace {

// Plain "*" and "?" matching. Iterative: on a mismatch it returns to the last "*" and lets it
// take one byte more, so the work is at most pattern length times name length, never exponential.
bool MatchStars(std::string_view pattern, std::string_view name) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = kNone;  // position of the last "*" met in the pattern
  std::size_t starName = 0;    // name position where that "*" began to match
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != kNone) {
      p = starAt + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  if (MatchStars(pattern, name)) {
    return true;
  }
  // A trailing ".*" may stand for nothing at all: "*.*" matches "README", "faktura.*" "faktura".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return MatchStars(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

int CompareNamesAsListed(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    // Compared as bytes, so that those above 127 come after the ASCII ones.
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  // Equal up to letter case: the raw bytes decide, so that the order is total.
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

const char* PatternStart(const char* pathWithPattern) {
  const char* patternStart = pathWithPattern;
  for (const char* c = pathWithPattern; *c != '\0'; ++c) {
    if (IsSeparator(*c)) {
      patternStart = c + 1;
    }
  }
  return patternStart;
}

bool HasReservedPrefix(const char* name) {
  return std::strncmp(name, kReservedNamePrefix, sizeof kReservedNamePrefix - 1) == 0;
}

}  // namespace finvsort::platform
