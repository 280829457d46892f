// Windows wildcard matching of file names, decided without the operating system so that the POSIX
// listing can emulate it and both builds test it.
#pragma once

#include <string_view>

namespace finvsort::platform {

// True when the name matches the pattern by the Windows rules: "*" stands for any run of
// characters (none included), "?" for exactly one character, ASCII letters match regardless of
// case (other bytes must be equal), and a ".*" at the end of the pattern may also match nothing,
// so that "*.*" matches every name, one without a dot included, and "faktura.*" matches "faktura".
bool MatchWildcard(std::string_view pattern, std::string_view name);

// Where the pattern begins in a listing path: just after its last backslash or slash, or at the
// start when it has none. The part before it is the folder to list.
const char* PatternStart(const char* pathWithPattern);

// Orders two names as NTFS lists them: byte by byte with ASCII letters compared as upper case;
// names equal that way are ordered by their raw bytes, so that the order is always total.
// Negative, zero or positive like strcmp.
int CompareNamesAsListed(std::string_view a, std::string_view b);

}  // namespace finvsort::platform
