// The element path lookup: two scans per segment, one for the start tag and one for the end tag,
// each narrowing the range to the element's content.
#include "split/path_lookup.h"

#include <cstring>

#include "core/text_rules.h"
#include "split/tag_scanner.h"

namespace finvsort::split {
namespace {

// The walk's key in the memo: the path's segments up to the current one, joined by "/" whichever
// separator the path used, with the range the walk started in. Unused without a memo, and once a
// segment does not fit.
class MemoKey {
 public:
  MemoKey(PathMemo* memo, Position from, Position to)
      : memo_(memo), from_(from), to_(to), usable_(memo != nullptr) {}

  void Add(const char* segment, std::size_t segmentLength) {
    const std::size_t needed = segmentLength + (length_ > 0 ? 1 : 0);
    if (!usable_ || length_ + needed > sizeof text_) {
      usable_ = false;
      return;
    }
    if (length_ > 0) {
      text_[length_++] = '/';
    }
    std::memcpy(text_ + length_, segment, segmentLength);
    length_ += segmentLength;
  }
  // Where an earlier walk of the key ended, or null.
  [[nodiscard]] const PathMemo::Walk* Known() const {
    return usable_ ? memo_->Find(from_, to_, text_, length_) : nullptr;
  }
  // Where this walk of the key ended: the element's content, or no element.
  void Note(bool found, Position contentFrom, Position contentTo) {
    if (usable_) {
      memo_->Remember(from_, to_, text_, length_, found, found ? contentFrom : 0,
                      found ? contentTo : -1);
    }
  }

 private:
  PathMemo* memo_;
  Position from_;
  Position to_;
  bool usable_;
  char text_[PathMemo::kPrefixCapacity] = {};
  std::size_t length_ = 0;
};

// Narrows from..to to the content of the first element named by the segment of length bytes;
// found is false when there is none, or it is an empty-element tag (no content, even when a later
// element of the name has some).
ResultCode WalkSegment(ScanFault& fault, SourceReader& source, const char* name, std::size_t length,
                       Position& from, Position& to, bool& found) {
  found = false;
  // "/" and the segment and a terminator: the whole buffer names the end tag, the buffer from its
  // second byte the start tag.
  char segment[kSegmentMax + 2];
  segment[0] = '/';
  std::memcpy(segment + 1, name, length);
  segment[length + 1] = '\0';
  TagMatch startTag;
  ResultCode result = FindTag(fault, segment + 1, source, from, to, startTag);
  if (result != ResultCode::kOk || startTag.tagStart < 0 || startTag.selfClosing == 1) {
    return result;
  }
  TagMatch endTag;
  result = FindTag(fault, segment, source, startTag.tagEnd + 1, to, endTag);
  if (result != ResultCode::kOk || endTag.tagStart < 0) {
    return result;
  }
  from = startTag.tagEnd + 1;
  to = endTag.tagStart - 1;
  found = true;
  return ResultCode::kOk;
}

}  // namespace

ResultCode ReadPathValue(ScanFault& fault, const char* path, SourceReader& source, Position from,
                         Position to, char* buffer, int capacity, int& length, PathMemo* memo) {
  length = 0;
  MemoKey key(memo, from, to);
  const char* cursor = path;
  if (*cursor == '\0') {
    return ResultCode::kOk;
  }
  for (;;) {
    const char* segmentEnd = cursor;
    while (*segmentEnd != '\0' && !IsSeparator(*segmentEnd)) {
      ++segmentEnd;
    }
    const std::size_t segmentLength = static_cast<std::size_t>(segmentEnd - cursor);
    if (segmentLength == 0 || segmentLength > static_cast<std::size_t>(kSegmentMax)) {
      return ResultCode::kOk;
    }
    key.Add(cursor, segmentLength);
    bool found = false;
    if (const PathMemo::Walk* walked = key.Known(); walked != nullptr) {
      found = walked->found;
      from = walked->contentFrom;
      to = walked->contentTo;
    } else {
      const ResultCode result = WalkSegment(fault, source, cursor, segmentLength, from, to, found);
      if (result != ResultCode::kOk) {
        return result;
      }
      key.Note(found, from, to);
    }
    if (!found) {
      return ResultCode::kOk;
    }

    // A single separator at the end of the path ends the walk as the end of the path does.
    if (*segmentEnd == '\0' || segmentEnd[1] == '\0') {
      break;
    }
    cursor = segmentEnd + 1;
  }
  return ReadContent(fault, source, from, to, buffer, capacity, length);
}

}  // namespace finvsort::split
