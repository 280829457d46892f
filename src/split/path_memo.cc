// The memo of a message's path walks: a few entries, looked through in order.
#include "split/path_memo.h"

#include <cstring>

namespace finvsort::split {

// The pointer given leads into walks_ itself, so its contents hold only until Clear and a later
// Remember reuse the entry.
const PathMemo::Walk* PathMemo::Find(Position from, Position to, const char* prefix,
                                     std::size_t prefixLength) const {
  for (int i = 0; i < count_; ++i) {
    const Walk& walk = walks_[i];
    // Equal lengths are required before the bytes are compared, so "a/b" does not match a stored
    // "a/b/c".
    if (walk.from == from && walk.to == to && walk.prefixLength == prefixLength &&
        std::memcmp(walk.prefix, prefix, prefixLength) == 0) {
      return &walk;
    }
  }
  return nullptr;
}

// Does not look for an equal key: a repeated one would take a second entry, and Find would go on
// giving the first.
void PathMemo::Remember(Position from, Position to, const char* prefix, std::size_t prefixLength,
                        bool found, Position contentFrom, Position contentTo) {
  if (count_ == kEntries || prefixLength > kPrefixCapacity) {
    return;
  }
  Walk& walk = walks_[count_++];
  walk.from = from;
  walk.to = to;
  // No terminator is copied, and an entry reused after Clear keeps old bytes behind the prefix;
  // prefixLength alone marks its end.
  std::memcpy(walk.prefix, prefix, prefixLength);
  walk.prefixLength = prefixLength;
  walk.found = found;
  walk.contentFrom = contentFrom;
  walk.contentTo = contentTo;
}

}  // namespace finvsort::split
