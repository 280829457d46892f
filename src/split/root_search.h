// The root start tag searches of one source file: the earliest root of the three kinds after a
// declaration, at the cost of reading up to it, with the outcome of three full searches.
#pragma once

#include "core/position.h"
#include "core/result_code.h"
#include "split/source_reader.h"
#include "split/tag_scanner.h"

namespace finvsort::split {

// For every message the splitter looks for each of the three root start tags from just after the
// message's declaration to the end of the file, and takes the earliest. Done literally, a kind
// that does not occur would be read to the end of the file again for every message, which makes a
// large batch take quadratic time. Only a byte 0 (or a read failure) ahead can make those long
// reads tell more than the earliest root: they report it when it stands before some kind's first
// tag. So RootSearches first makes sure, once per file, that no byte 0 lies ahead; then one scan
// for all three names up to the earliest root gives the whole answer. With a byte 0 ahead, each
// kind's search is answered from what an earlier search of it found where that answer provably
// still holds, and scanned afresh otherwise.
class RootSearches {
 public:
  static constexpr int kNames = 3;

  // names are the three root names, in the order in which the searches are made and fail;
  // declarationName is the name of the XML declaration. With scanEveryTime each search is made
  // as FindTag would make it, without any of the shortcuts below (for tests that compare them).
  RootSearches(const char* const (&names)[kNames], const char* declarationName,
               bool scanEveryTime = false);

  // As FindTag(fault, names[k], source, from, to, found[k]) for k = 0, 1, 2, each made only
  // when those before it gave kOk: the same result and reports, and the same found[k] for every
  // k whose tag is the earliest of the three (several only through the CR and LF case). The
  // others may be left empty. One object serves one source file.
  //
  // When the one scan answered, it also met every declaration before that earliest root, each
  // found as FindTag finds it from just after the one before: declarationKnown is then true and
  // lastDeclaration the last of them (empty when there is none). Else declarationKnown is false.
  [[nodiscard]] ResultCode FindEarliest(ScanFault& fault, SourceReader& source, Position from,
                                        Position to, TagMatch (&found)[kNames],
                                        TagMatch& lastDeclaration, bool& declarationKnown);

 private:
  // Whether from..to (inclusive) holds no byte 0 and reads without failure, up to the end of the
  // file. Known from one pass over the rest of the file, made at the first question.
  bool NoByteZeroIn(SourceReader& source, Position from, Position to);

  ResultCode FindRemembered(ScanFault& fault, SourceReader& source, Position from, Position to,
                            TagMatch (&found)[kNames]);

  const char* names_[kNames + 1];  // the root names, then the declaration's
  bool scanEveryTime_;

  // The pass for bytes 0: [cleanFrom_, cleanEnd_) holds none; blocked_ when a byte 0 or a read
  // failure stands at cleanEnd_; cleanEnd_ is beyond any range when the end of the file was met.
  Position cleanFrom_ = -1;
  Position cleanEnd_ = -1;
  bool blocked_ = false;

  // The searches of each kind last made with a byte 0 ahead.
  struct Remembered {
    bool valid = false;  // the search ended normally
    TagMatch match;      // what it found
  };
  Remembered remembered_[kNames];
  Position rememberedFrom_ = -1;  // where they started
  Position rememberedTo_ = -1;    // where their range ended
};

// Whether a scan that starts at from, on reaching the position at, meets a ">" there outside any
// comment. False as well when the bytes cannot be read, end early or hold a byte of value 0.
bool EndsTagOutsideComment(SourceReader& source, Position from, Position at);

}  // namespace finvsort::split
