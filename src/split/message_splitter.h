// The message splitter: frames each message of a source file, names it from its values and copies
// it into a file of its own in the folder of its kind.
#pragma once

#include "run/run_settings.h"
#include "split/source_reader.h"

namespace finvsort::split {

inline constexpr int kMessageNameBudget = 253;  // folder and name part together, in bytes

// Positions that frame one message while it is handled.
struct MessageFrame {
  Position declarationStart = -1;
  Position declarationEnd = -1;
  Position rootStart = -1;
  Position rootEnd = -1;
  Position endTagStart = -1;
  Position endTagEnd = -1;
  int kind = -1;  // index into the table of kinds
};

// Splits the first size bytes of the open source into message files. messageCount counts the files
// completely written and closed. kOk when the file is done; kCannotOpen, kIoFailed, kZeroByte or
// kNoFreeName after reporting a failure; messages counted before it stay written.
[[nodiscard]] run::ResultCode SplitSourceFile(run::RunSettings& settings, SourceReader& source,
                                              Position size, int& messageCount);

}  // namespace finvsort::split
