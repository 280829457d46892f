// The number last chosen for each name stem of a run, so that naming a message goes on after it
// instead of asking about every lower number again, however the stems of a batch interleave.
#pragma once

#include <cstddef>
#include <cstdint>

namespace finvsort::split {

// A message's name stem: the folder it goes to and its name part, without number and extension.
struct NameStem {
  int folder = 0;              // a config::FolderId as a number
  const char* part = nullptr;  // the name part, not terminated
  std::size_t length = 0;      // bytes of part
};

// A fixed table (open addressing, linear probing), made once with the delivery: nothing is
// allocated per message. It only tells where the search for a free number starts; the naming call
// refuses a taken name in any case, so a stem that the table lost is searched from 1 again and
// gets the same number.
class NameStemTable {
 public:
  static constexpr int kStemMax = 4096;
  static constexpr int kSlotCount = 2 * kStemMax;  // at most half full: probe runs stay short
  static constexpr std::size_t kTextCapacity = kStemMax * std::size_t{64};

  // The number last chosen for the stem (0 for its plain name), or -1 when none is known.
  [[nodiscard]] int LastNumber(const NameStem& stem) const;

  // Keeps number as the one last chosen for the stem. When the stems or their text fill the
  // table, it starts afresh first: the stems of the day go on being named from their numbers,
  // and the ones forgotten cost one search from 1 each when they come again.
  void Remember(const NameStem& stem, int number);

  // How many stems the table knows.
  [[nodiscard]] int size() const { return stems_; }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t textStart = 0;  // the name part's bytes in text_
    std::uint16_t textLength = 0;
    std::int16_t folder = -1;  // -1: the slot is empty
    int number = 0;
  };

  // The slot that holds the stem, or the empty slot where it would go.
  [[nodiscard]] int FindSlot(const NameStem& stem, std::uint32_t hash) const;
  void Clear();

  Slot slots_[kSlotCount];
  char text_[kTextCapacity];  // only the textUsed_ bytes are ever read, so none is cleared
  std::size_t textUsed_ = 0;
  int stems_ = 0;
};

}  // namespace finvsort::split
