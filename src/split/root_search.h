// The root start tag searches of one source file, remembered from one message to the next.
#pragma once

#include "run/run_settings.h"
#include "split/source_reader.h"
#include "split/tag_scanner.h"

namespace finvsort::split {

// For every message the splitter looks for each of the three root start tags from just after the
// message's declaration to the end of the file. A kind that does not occur (or occurs only near the
// end) would be read to the end of the file again for every message, which makes a large batch
// take quadratic time. RootSearches answers a search from what an earlier search of the same name
// found, where that answer provably still holds, and otherwise scans as FindTag does.
class RootSearches {
 public:
  static constexpr int kNames = 3;

  // As FindTag(settings, name, source, from, to, found). slot (0 to 2) names the remembered search;
  // each slot must always be given the same name, and one object serves one source file.
  [[nodiscard]] run::ResultCode Find(run::RunSettings& settings, int slot, const char* name,
                                     SourceReader& source, Position from, Position to,
                                     TagMatch& found);

 private:
  struct Remembered {
    bool valid = false;  // a search of this slot ended normally
    Position from = -1;  // where it started
    Position to = -1;    // where its range ended
    TagMatch match;      // what it found
  };
  Remembered remembered_[kNames];
};

// Whether a scan that starts at from, on reaching the position at, meets a ">" there outside any
// comment. False as well when the bytes cannot be read, end early or hold a byte of value 0.
bool EndsTagOutsideComment(SourceReader& source, Position from, Position at);

}  // namespace finvsort::split
