// Tables of message digests, fixed in size: the first message noted with a digest is found again
// by it. The resend guard keeps three: the digests of the messages recorded as written whose rows
// still wait in pending_messages (that table has no index, so that its rows reach the indexes of
// messages once per source; once the table is full, the rows that wait are moved into messages and
// it starts empty again), the delivery's digests of the messages named from the table being named,
// whose rows have not been recorded yet, and the digests of the table asked about ahead, which
// tell the messages alone in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/position.h"

namespace finvsort::history {

// The digest's first bytes are its key in a table: the caller confirms the whole digest where it
// must.
inline constexpr std::size_t kDigestKeySize = 16;

// The key bytes of a digest in lower-case hex; false when it is not 64 such digits.
bool DigestKey(const char* sha256, unsigned char (&key)[kDigestKeySize]);

template <int Capacity>
class DigestTable {
 public:
  static constexpr int kCapacity = Capacity;
  static constexpr std::size_t kKeySize = kDigestKeySize;

  struct Entry {
    unsigned char digest[kKeySize] = {};
    Position position = -1;        // the message's
    std::int64_t row = 0;          // the caller's number for it, above 0: the lowest is the first
    std::uint32_t generation = 0;  // in use while it is the table's
  };

  [[nodiscard]] bool Full() const { return count_ == kCapacity; }

  void Clear() {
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

  // A message, its digest in lower-case hex. false when the hex is not a digest (nothing is
  // noted), row is not above 0, or the table is full.
  bool Add(const char* sha256, Position position, std::int64_t row) {
    unsigned char digest[kKeySize];
    if (Full() || row <= 0 || !DigestKey(sha256, digest)) {
      return false;
    }
    std::size_t slot = FirstSlot(digest);
    while (InUse(slot)) {
      slot = (slot + 1) & (kSlots - 1);
    }
    Entry& entry = slots_[slot];
    std::memcpy(entry.digest, digest, sizeof digest);
    entry.position = position;
    entry.row = row;
    entry.generation = generation_;
    ++count_;
    return true;
  }

  // The noted message of the lowest row whose digest begins as this one's, at another position
  // than except; null when there is none. (Two digests alike in 128 bits, which no batch meets,
  // would only hide the later from the guard.)
  [[nodiscard]] const Entry* Find(const char* sha256, Position except) const {
    unsigned char digest[kKeySize];
    if (count_ == 0 || !DigestKey(sha256, digest)) {
      return nullptr;
    }
    const Entry* first = nullptr;
    // Every entry of the digest lies on its probe run, up to the first free slot.
    for (std::size_t slot = FirstSlot(digest); InUse(slot); slot = (slot + 1) & (kSlots - 1)) {
      const Entry& entry = slots_[slot];
      if (entry.position != except && std::memcmp(entry.digest, digest, sizeof digest) == 0 &&
          (first == nullptr || entry.row < first->row)) {
        first = &entry;
      }
    }
    return first;
  }

 private:
  // Twice the entries: a probe meets a free slot soon.
  static constexpr std::size_t kSlots = 2 * static_cast<std::size_t>(kCapacity);
  static_assert((kSlots & (kSlots - 1)) == 0, "the slot of a digest is its low bits");

  // A digest is as good as a hash of itself: its first bytes choose the slot.
  static std::size_t FirstSlot(const unsigned char (&digest)[kKeySize]) {
    std::uint64_t start = 0;
    std::memcpy(&start, digest, sizeof start);
    return static_cast<std::size_t>(start) & (kSlots - 1);
  }
  [[nodiscard]] bool InUse(std::size_t slot) const {
    return slots_[slot].generation == generation_;
  }

  Entry slots_[kSlots];
  int count_ = 0;
  // Clearing starts a new generation instead of touching every slot: a source of few messages
  // costs as little as one of many.
  std::uint32_t generation_ = 1;
};

// The guard's digests of the waiting rows: enough for a source of 65,536 messages (some 280 MB of
// invoices) before a move; about 5 MB. The row is the message's row in pending_messages.
using PendingDigests = DigestTable<65536>;

}  // namespace finvsort::history
