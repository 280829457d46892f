// Open addressing over the digests' own first bytes: a digest is as good as a hash of itself.
#include "history/pending_digests.h"

#include <cstring>

namespace finvsort::history {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The key bytes of a digest in lower-case hex; false when it is not 64 such digits.
bool DigestBytes(const char* sha256, unsigned char (&digest)[PendingDigests::kKeySize]) {
  constexpr std::size_t kDigits = 2 * platform::Sha256::kDigestSize;
  for (std::size_t i = 0; i < kDigits; i += 2) {
    const int high = HexValue(sha256[i]);
    const int low = high < 0 ? -1 : HexValue(sha256[i + 1]);
    if (low < 0) {
      return false;
    }
    if (i / 2 < sizeof digest) {
      digest[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
  }
  return sha256[kDigits] == '\0';
}

std::size_t FirstSlot(const unsigned char (&digest)[PendingDigests::kKeySize], std::size_t slots) {
  std::uint64_t start = 0;
  std::memcpy(&start, digest, sizeof start);
  return static_cast<std::size_t>(start) & (slots - 1);
}

}  // namespace

void PendingDigests::Clear() {
  if (count_ == 0) {
    return;
  }
  count_ = 0;
  if (++generation_ == 0) {
    // Wrapped: a slot of an old generation could pass for one in use.
    for (Entry& slot : slots_) {
      slot.generation = 0;
    }
    generation_ = 1;
  }
}

bool PendingDigests::Add(const char* sha256, Position position, std::int64_t pendingRow) {
  unsigned char digest[kKeySize];
  if (Full() || pendingRow <= 0 || !DigestBytes(sha256, digest)) {
    return false;
  }
  std::size_t slot = FirstSlot(digest, kSlots);
  while (InUse(slot)) {
    slot = (slot + 1) & (kSlots - 1);
  }
  Entry& entry = slots_[slot];
  std::memcpy(entry.digest, digest, sizeof digest);
  entry.position = position;
  entry.pendingRow = pendingRow;
  entry.generation = generation_;
  ++count_;
  return true;
}

const PendingDigests::Entry* PendingDigests::Find(const char* sha256, Position except) const {
  unsigned char digest[kKeySize];
  if (count_ == 0 || !DigestBytes(sha256, digest)) {
    return nullptr;
  }
  const Entry* first = nullptr;
  // Every entry of the digest lies on its probe run, up to the first free slot.
  for (std::size_t slot = FirstSlot(digest, kSlots); InUse(slot);
       slot = (slot + 1) & (kSlots - 1)) {
    const Entry& entry = slots_[slot];
    if (entry.position != except && std::memcmp(entry.digest, digest, sizeof digest) == 0 &&
        (first == nullptr || entry.pendingRow < first->pendingRow)) {
      first = &entry;
    }
  }
  return first;
}

}  // namespace finvsort::history
