// Remembered root searches. Why an earlier answer still holds:
//
// A scan's mode (text, after "<!", after "<!-", inside a comment) never depends on the name that
// is sought; only the match length does. Take an earlier search of a name from a that found its
// first tag at c (or none up to the end of its range), and a new search of the same name over the
// same range end from a' > a, where the byte at a' - 1 is a ">". When the earlier scan met that
// ">" outside a comment, the ">" left it in text mode with a match length of 0 and a previous byte
// that is not "<" (a complete match there would have been found, before a'). A fresh scan from a'
// starts in exactly that state, as far as anything later can tell, so both scans go on alike from
// a': the new search finds the same tag when c >= a', and nothing when the earlier one found
// nothing. The earlier scan read every byte up to its answer, so no byte of value 0 stands there.
// The splitter starts each root search right after a declaration's ">", so the check costs one
// walk over the bytes since the remembered start, about one message, instead of a read to the end
// of the file.
#include "split/root_search.h"

namespace finvsort::split {

bool EndsTagOutsideComment(SourceReader& source, Position from, Position at) {
  int osError = 0;
  if (from > at || !source.Seek(from, &osError)) {
    return false;
  }
  // The tag scanner's mode rules, without a name, over the bytes before at.
  ScanState state;
  NoNameMatcher noName;
  if (RunScan(source, from, at - 1, state, noName).end != ScanEnd::kRangeEnd) {
    return false;  // the end of the file, a read failure or a byte of value 0
  }
  const int b = source.Next();
  return b == '>' && state.mode != ScanMode::Comment;
}

run::ResultCode RootSearches::Find(run::RunSettings& settings, int slot, const char* name,
                                   SourceReader& source, Position from, Position to,
                                   TagMatch& found) {
  Remembered& last = remembered_[slot];
  const bool answerHolds =
      !settings.testHooks.forgetRootSearches && last.valid && last.to == to && from < to &&
      from >= last.from && (last.match.tagStart < 0 || last.match.tagStart >= from) &&
      (from == last.from || EndsTagOutsideComment(source, last.from, from - 1));
  if (answerHolds) {
    found = last.match;
    last.from = from;  // the next check walks from here
    return run::ResultCode::kOk;
  }
  const run::ResultCode result = FindTag(settings, name, source, from, to, found);
  last = Remembered{result == run::ResultCode::kOk, from, to, found};
  return result;
}

}  // namespace finvsort::split
