// The elements that one message's path lookups walked to. The history's invoice values lie in
// elements that the name template walked to a moment before (the seller's party, the invoice
// details): a lookup through the memo starts from where the earlier walk ended instead of
// scanning the message again.
#pragma once

#include <cstddef>

#include "core/position.h"

namespace finvsort::split {

class PathMemo {
 public:
  // Walks remembered per message; a walk beyond them is simply not remembered.
  static constexpr int kEntries = 8;
  // A path prefix's bytes, its segments joined by "/"; a longer prefix is not remembered.
  static constexpr std::size_t kPrefixCapacity = 256;

  struct Walk {
    Position from = 0;  // the range the walk started in (the message's root content)
    Position to = -1;
    char prefix[kPrefixCapacity] = {};
    std::size_t prefixLength = 0;
    bool found = false;  // false: no element (or an empty-element tag) at the prefix
    Position contentFrom = 0;
    Position contentTo = -1;
  };

  // Forgets every walk: the next message's positions are another message's.
  void Clear() { count_ = 0; }

  // The walk of prefix from the range from..to, or null when none is remembered.
  [[nodiscard]] const Walk* Find(Position from, Position to, const char* prefix,
                                 std::size_t prefixLength) const;
  // Remembers where the walk of prefix from from..to ended; found with the element's content.
  void Remember(Position from, Position to, const char* prefix, std::size_t prefixLength,
                bool found, Position contentFrom, Position contentTo);

 private:
  Walk walks_[kEntries];
  int count_ = 0;
};

}  // namespace finvsort::split
