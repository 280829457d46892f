// The key of a digest in its tables.
#include "history/pending_digests.h"

#include <cstddef>

#include "platform/platform.h"

namespace finvsort::history {
namespace {

// Upper-case digits give -1 too, and so does the terminator.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

bool DigestKey(const char* sha256, unsigned char (&key)[kDigestKeySize]) {
  constexpr std::size_t kDigits = 2 * platform::Sha256::kDigestSize;
  for (std::size_t i = 0; i < kDigits; i += 2) {
    const int high = HexValue(sha256[i]);
    // A bad high digit leaves the next character unread, so a text that ends early is not read
    // past its terminator.
    const int low = high < 0 ? -1 : HexValue(sha256[i + 1]);
    if (low < 0) {
      return false;
    }
    // Digits beyond the key are checked but not kept; "a3" becomes 10 * 16 + 3 = 163.
    if (i / 2 < sizeof key) {
      key[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
  }
  return sha256[kDigits] == '\0';
}

}  // namespace finvsort::history
