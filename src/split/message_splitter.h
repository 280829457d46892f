// The message splitter: frames each message of a source file, names it from its values and copies
// it into a file of its own in the folder of its kind.
#pragma once

#include "core/position.h"
#include "core/result_code.h"
#include "split/source_reader.h"
#include "split/split_context.h"

namespace finvsort::split {

inline constexpr int kMessageNameBudget = 253;  // folder and name part together, in bytes

// Splits the first size bytes of source into message files. messageCount counts the messages of
// the file that are delivered: those named now, and those that the journal in use holds as
// delivered by an earlier run. kOk when the file is done; kCannotOpen, kIoFailed, kZeroByte or
// kNoFreeName after reporting a failure; messages counted before it stay delivered.
[[nodiscard]] ResultCode SplitSourceFile(SplitContext& context, SourceReader& source, Position size,
                                         int& messageCount);

}  // namespace finvsort::split
