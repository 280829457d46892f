// The element path lookup: two scans per segment, one for the start tag and one for the end tag,
// each narrowing the range to the element's content.
#include "split/path_lookup.h"

#include <cstring>

#include "core/text_rules.h"
#include "split/tag_scanner.h"

namespace finvsort::split {
ResultCode ReadPathValue(ScanFault& fault, const char* path, SourceReader& source, Position from,
                         Position to, char* buffer, int capacity, int& length) {
  length = 0;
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
      return ResultCode::kOk;
    }
    from = startTag.tagEnd + 1;

    TagMatch endTag;
    result = FindTag(fault, segment, source, from, to, endTag);
    if (result != ResultCode::kOk) {
      return result;
    }
    if (endTag.tagStart < 0) {
      return ResultCode::kOk;
    }
    to = endTag.tagStart - 1;

    // A single separator at the end of the path ends the walk as the end of the path does.
    if (*segmentEnd == '\0' || segmentEnd[1] == '\0') {
      break;
    }
    cursor = segmentEnd + 1;
  }
  return ReadContent(fault, source, from, to, buffer, capacity, length);
}

}  // namespace finvsort::split
