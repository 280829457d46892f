// The element path lookup: the value of one element of a message, found by walking its path.
#pragma once

#include "core/position.h"
#include "core/result_code.h"
#include "split/path_memo.h"
#include "split/source_reader.h"
#include "split/tag_scanner.h"

namespace finvsort::split {

inline constexpr int kSegmentMax = 100;  // bytes of one element name in a path

// Walks path (segments separated by "/" or "\") inside from..to, each segment narrowing the range
// to the content of the first element of that name, and copies the last element's content into
// buffer (at most capacity bytes, no terminator, CR and LF left out). kOk also when the element is
// absent or empty or the path unusable (length 0); otherwise the scanner's kIoFailed or kZeroByte,
// noted in fault. With a memo, the walk's elements are taken from it where an earlier walk of the
// message went through them, and the elements it walks to are remembered there.
[[nodiscard]] ResultCode ReadPathValue(ScanFault& fault, const char* path, SourceReader& source,
                                       Position from, Position to, char* buffer, int capacity,
                                       int& length, PathMemo* memo = nullptr);

}  // namespace finvsort::split
