// The digests of the messages recorded as written whose rows still wait in pending_messages. That
// table has no index, so that its rows reach the indexes of messages once per source; the resend
// guard finds a message's earlier copy among them here, and every other one in the index of
// messages. The table is fixed in size: once it is full, the rows that wait are moved into messages
// and it starts empty again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_code.h"
#include "platform/platform.h"

namespace finvsort::history {

class PendingDigests {
 public:
  // Enough for a source of 65,536 messages (some 280 MB of invoices) before a move; about 5 MB.
  static constexpr int kCapacity = 65536;
  // The digest's first bytes are its key here: the caller confirms the whole digest with the row.
  static constexpr std::size_t kKeySize = 16;

  struct Entry {
    unsigned char digest[kKeySize] = {};
    Position position = -1;        // the message's, in the source whose rows wait
    std::int64_t pendingRow = 0;   // its row in pending_messages
    std::uint32_t generation = 0;  // in use while it is the table's
  };

  [[nodiscard]] bool Full() const { return count_ == kCapacity; }
  void Clear();
  // A message of the waiting rows recorded as written, its digest in lower-case hex. false when
  // the hex is not a digest (nothing is noted) or the table is full.
  bool Add(const char* sha256, Position position, std::int64_t pendingRow);
  // The first noted message (lowest row) whose digest begins as this one's, at another position
  // than except; null when there is none. (Two digests alike in 128 bits, which no batch meets,
  // would only hide the later from the guard.)
  [[nodiscard]] const Entry* Find(const char* sha256, Position except) const;

 private:
  // Twice the entries: a probe meets a free slot soon.
  static constexpr std::size_t kSlots = 2 * static_cast<std::size_t>(kCapacity);
  static_assert((kSlots & (kSlots - 1)) == 0, "the slot of a digest is its low bits");

  [[nodiscard]] bool InUse(std::size_t slot) const {
    return slots_[slot].generation == generation_;
  }

  Entry slots_[kSlots];
  int count_ = 0;
  // Clearing starts a new generation instead of touching every slot: a source of few messages
  // costs as little as one of many.
  std::uint32_t generation_ = 1;
};

}  // namespace finvsort::history
