// The element path lookup: two scans per segment, one for the start tag and one for the end tag,
// each narrowing the range to the element's content.
#include "split/path_lookup.h"

#include <cstring>

#include "core/text_rules.h"
#include "split/tag_scanner.h"

namespace finvsort::split {
namespace {

// The path's segments up to the current one, joined by "/" whichever separator the path used: the
// key of the walk in the memo. Usable while there is a memo and every segment fitted.
struct WalkKey {
  char text[PathMemo::kPrefixCapacity] = {};
  std::size_t length = 0;
  bool usable = true;

  void Add(const char* segment, std::size_t segmentLength) {
    const std::size_t needed = segmentLength + (length > 0 ? 1 : 0);
    if (!usable || length + needed > sizeof text) {
      usable = false;
      return;
    }
    if (length > 0) {
      text[length++] = '/';
    }
    std::memcpy(text + length, segment, segmentLength);
    length += segmentLength;
  }
};

}  // namespace

ResultCode ReadPathValue(ScanFault& fault, const char* path, SourceReader& source, Position from,
                         Position to, char* buffer, int capacity, int& length) {
  return ReadPathValue(fault, path, source, from, to, buffer, capacity, length, nullptr);
}

ResultCode ReadPathValue(ScanFault& fault, const char* path, SourceReader& source, Position from,
                         Position to, char* buffer, int capacity, int& length, PathMemo* memo) {
  length = 0;
  const Position walkFrom = from;
  const Position walkTo = to;
  WalkKey key;
  key.usable = memo != nullptr;
  // "/" and the segment and a terminator: the whole buffer names the end tag, the buffer from its
  // second byte the start tag.
  char segment[kSegmentMax + 2];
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
    const PathMemo::Walk* walked =
        key.usable ? memo->Find(walkFrom, walkTo, key.text, key.length) : nullptr;
    if (walked != nullptr) {
      if (!walked->found) {
        return ResultCode::kOk;
      }
      from = walked->contentFrom;
      to = walked->contentTo;
    } else {
      segment[0] = '/';
      std::memcpy(segment + 1, cursor, segmentLength);
      segment[segmentLength + 1] = '\0';

      TagMatch startTag;
      ResultCode result = FindTag(fault, segment + 1, source, from, to, startTag);
      if (result != ResultCode::kOk) {
        return result;
      }
      // An empty-element tag has no content, even when a later element of the name has some.
      if (startTag.tagStart < 0 || startTag.selfClosing == 1) {
        if (key.usable) {
          memo->Remember(walkFrom, walkTo, key.text, key.length, false, 0, -1);
        }
        return ResultCode::kOk;
      }
      from = startTag.tagEnd + 1;

      TagMatch endTag;
      result = FindTag(fault, segment, source, from, to, endTag);
      if (result != ResultCode::kOk) {
        return result;
      }
      if (endTag.tagStart < 0) {
        if (key.usable) {
          memo->Remember(walkFrom, walkTo, key.text, key.length, false, 0, -1);
        }
        return ResultCode::kOk;
      }
      to = endTag.tagStart - 1;
      if (key.usable) {
        memo->Remember(walkFrom, walkTo, key.text, key.length, true, from, to);
      }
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
