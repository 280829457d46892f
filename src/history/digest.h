// The digest the history keeps of every message file and source file: SHA-256, from the platform
// layer, in the hexadecimal form that sha256sum, certutil -hashfile and Get-FileHash show.
#pragma once

#include "platform/platform_digest.h"

namespace finvsort::history {

using Digest = platform::Sha256;
inline constexpr std::size_t kDigestSize = platform::kSha256Size;
inline constexpr std::size_t kDigestHexSize = platform::kSha256HexSize;

inline void DigestHex(const unsigned char (&digest)[kDigestSize], char (&hex)[kDigestHexSize]) {
  platform::ToHex(digest, hex);
}

}  // namespace finvsort::history
