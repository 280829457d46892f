// The text rules of journal lines: the fixed-length name of a source's journal and the encoding
// that keeps any path on one line.
#include "split/delivery/journal_text.h"

#include <cstdio>

namespace finvsort::split {
namespace {

// Gives -1 for anything but 0-9 and A-F, the terminator and lower-case a-f included, so DecodePath
// leaves "%0a" as it stands.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::uint64_t HashName(const char* name) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char* c = name; *c != '\0'; ++c) {
    // Without the cast, a byte above 0x7F would sign-extend where char is signed and hash
    // differently.
    hash ^= static_cast<unsigned char>(*c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

void EncodePath(const char* path, char* out, std::size_t capacity) {
  std::size_t at = 0;
  // Room for a whole escape and the terminator is required even for a plain byte, so a cut never
  // splits an escape.
  for (const char* c = path; *c != '\0' && at + 4 < capacity; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == '%') {
      (void)std::snprintf(out + at, 4, "%%%02X", byte);
      at += 3;
    } else {
      out[at++] = *c;
    }
  }
  out[at] = '\0';
}

std::size_t EncodedLength(const char* path) {
  std::size_t length = 0;
  for (const char* c = path; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    // Must pick the same bytes as EncodePath: "a%b" counts 1 + 3 + 1 = 5.
    length += byte < 0x20 || byte == '%' ? 3 : 1;
  }
  return length;
}

void DecodePath(const char* text, char* out, std::size_t capacity) {
  std::size_t at = 0;
  for (const char* c = text; *c != '\0' && at + 1 < capacity; ++c) {
    // A terminator at c[1] fails first, so c[2] is never read past the end.
    if (*c == '%' && HexValue(c[1]) >= 0 && HexValue(c[2]) >= 0) {
      // "%0A" gives 0 * 16 + 10 = 10, a line feed.
      out[at++] = static_cast<char>(HexValue(c[1]) * 16 + HexValue(c[2]));
      c += 2;
    } else {
      out[at++] = *c;
    }
  }
  out[at] = '\0';
}

}  // namespace finvsort::split
