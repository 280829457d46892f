// The name stem table: FNV-1a hashes of folder and name part, linear probing from the hash's slot,
// and the name parts' bytes kept one after the other in a fixed text area.
#include "split/name_stem_table.h"

#include <cstring>

namespace finvsort::split {
namespace {

static_assert((NameStemTable::kSlotCount & (NameStemTable::kSlotCount - 1)) == 0,
              "the slot count is a power of two, so that a hash masks to a slot");

constexpr std::uint32_t kSlotMask = NameStemTable::kSlotCount - 1;
constexpr std::size_t kLengthMax = 0xFFFF;  // what a slot's length field holds

std::uint32_t HashOf(const NameStem& stem) {
  constexpr std::uint32_t kOffsetBasis = 2166136261U;
  constexpr std::uint32_t kPrime = 16777619U;
  std::uint32_t hash = kOffsetBasis;
  hash = (hash ^ static_cast<std::uint32_t>(stem.folder)) * kPrime;
  for (std::size_t i = 0; i < stem.length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(stem.part[i])) * kPrime;
  }
  return hash;
}

}  // namespace

int NameStemTable::FindSlot(const NameStem& stem, std::uint32_t hash) const {
  // Never more than half the slots are taken, so the probe always meets an empty one.
  for (std::uint32_t index = hash & kSlotMask;; index = (index + 1) & kSlotMask) {
    const Slot& slot = slots_[index];
    if (slot.folder < 0) {
      return static_cast<int>(index);
    }
    if (slot.hash == hash && slot.folder == stem.folder && slot.textLength == stem.length &&
        std::memcmp(text_ + slot.textStart, stem.part, stem.length) == 0) {
      return static_cast<int>(index);
    }
  }
}

int NameStemTable::LastNumber(const NameStem& stem) const {
  const Slot& slot = slots_[FindSlot(stem, HashOf(stem))];
  return slot.folder < 0 ? -1 : slot.number;
}

void NameStemTable::Remember(const NameStem& stem, int number) {
  if (stem.length > kLengthMax || stem.length > kTextCapacity) {
    return;  // (no name part is that long: the table just does not help it)
  }
  const std::uint32_t hash = HashOf(stem);
  int index = FindSlot(stem, hash);
  if (slots_[index].folder >= 0) {
    slots_[index].number = number;
    return;
  }
  if (stems_ == kStemMax || kTextCapacity - textUsed_ < stem.length) {
    Clear();
    index = FindSlot(stem, hash);
  }
  Slot& slot = slots_[index];
  slot.hash = hash;
  slot.textStart = static_cast<std::uint32_t>(textUsed_);
  slot.textLength = static_cast<std::uint16_t>(stem.length);
  slot.folder = static_cast<std::int16_t>(stem.folder);
  slot.number = number;
  if (stem.length > 0) {
    std::memcpy(text_ + textUsed_, stem.part, stem.length);
  }
  textUsed_ += stem.length;
  ++stems_;
}

void NameStemTable::Clear() {
  for (Slot& slot : slots_) {
    slot.folder = -1;
  }
  textUsed_ = 0;
  stems_ = 0;
}

}  // namespace finvsort::split
