// The root searches. Why the two ways of answering give what three full searches give:
//
// With no byte 0 and no read failure from from to the end of the range, every full search ends
// normally, at its first tag or at the end of the range, and reports nothing; only the earliest
// tag counts. One scan for the three names at once meets the same candidates in the same modes,
// and the first tag whose name is complete for any of them is that earliest tag.
//
// With a byte 0 ahead, which searches reach it matters. A scan's mode (text, after "<!", after
// "<!-", inside a comment) never depends on the name that is sought; only the match length does.
// Take an earlier search of a name from a that found its first tag at c (or none up to the end of
// its range), and a new search of the same name over the same range end from a' > a, where the
// byte at a' - 1 is a ">". When the earlier scan met that ">" outside a comment, the ">" left it in
// text mode with a match length of 0 and a previous byte that is not "<" (a complete match there
// would have been found, before a'). A fresh scan from a' starts in exactly that state, as far as
// anything later can tell, so both scans go on alike from a': the new search finds the same tag
// when c >= a', and nothing when the earlier one found nothing. The earlier scan read every byte up
// to its answer, so no byte of value 0 stands there. The splitter starts each root search right
// after a declaration's ">", so one walk over the bytes since the last start, about one message,
// proves this for all three kinds at once.
#include "split/root_search.h"

#include <cstring>
#include <span>

#include "split/scan_rules.h"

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

bool RootSearches::NoByteZeroIn(SourceReader& source, Position from, Position to) {
  if (cleanFrom_ < 0 || from < cleanFrom_ || from > cleanEnd_) {
    cleanFrom_ = from;
    cleanEnd_ = from;
    blocked_ = false;
  }
  int osError = 0;
  if (!blocked_ && cleanEnd_ <= to && !source.Seek(cleanEnd_, &osError)) {
    blocked_ = true;
  }
  while (!blocked_ && cleanEnd_ <= to) {
    if (!source.Fill()) {
      if (source.ReadFailed()) {
        blocked_ = true;
      } else {
        cleanEnd_ = to + 1;  // the end of the file: nothing further can be read
      }
      break;
    }
    const std::span<const unsigned char> bytes = source.Buffered();
    const Position left = to - cleanEnd_ + 1;
    const std::size_t n =
        left < static_cast<Position>(bytes.size()) ? static_cast<std::size_t>(left) : bytes.size();
    const void* zero = std::memchr(bytes.data(), 0, n);
    const std::size_t clean =
        zero == nullptr
            ? n
            : static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes.data());
    source.Consume(clean);
    cleanEnd_ += static_cast<Position>(clean);
    blocked_ = zero != nullptr;
  }
  return cleanEnd_ > to;
}

RootSearches::RootSearches(const char* const (&names)[kNames], const char* declarationName,
                           bool scanEveryTime)
    : names_{names[0], names[1], names[2], declarationName}, scanEveryTime_(scanEveryTime) {}

ResultCode RootSearches::FindEarliest(ScanFault& fault, SourceReader& source, Position from,
                                      Position to, TagMatch (&found)[kNames],
                                      TagMatch& lastDeclaration, bool& declarationKnown) {
  for (TagMatch& match : found) {
    match = TagMatch{};
  }
  lastDeclaration = TagMatch{};
  declarationKnown = false;
  if (scanEveryTime_) {
    for (int k = 0; k < kNames; ++k) {
      const ResultCode result = FindTag(fault, names_[k], source, from, to, found[k]);
      if (result != ResultCode::kOk) {
        return result;
      }
    }
    return ResultCode::kOk;
  }
  if (from >= to) {
    return ResultCode::kOk;  // no tag fits; nothing is read
  }
  if (!NoByteZeroIn(source, from, to)) {
    return FindRemembered(fault, source, from, to, found);
  }
  // The root names and the declaration's: a declaration met on the way is noted, and the scan
  // goes on after its ">", where a fresh scan stands as the one scan would (no name can be in
  // progress over the end of a tag).
  constexpr unsigned kDeclarationBit = 1U << kNames;
  Position start = from;
  for (;;) {
    TagMatch tag;
    unsigned matched = 0;
    const ResultCode result =
        FindFirstTag(fault, names_, kNames + 1, source, start, to, tag, matched);
    if (result != ResultCode::kOk) {
      return result;
    }
    if ((matched & kDeclarationBit) == 0) {
      for (int k = 0; k < kNames; ++k) {
        if ((matched & (1U << k)) != 0) {
          found[k] = tag;
        }
      }
      break;
    }
    lastDeclaration = tag;  // never a root as well: the names differ in their first byte
    start = tag.tagEnd + 1;
  }
  declarationKnown = true;
  return ResultCode::kOk;
}

ResultCode RootSearches::FindRemembered(ScanFault& fault, SourceReader& source, Position from,
                                        Position to, TagMatch (&found)[kNames]) {
  // One walk for all kinds: whether the state of the earlier scans at from is a fresh one.
  const bool stateHolds =
      rememberedFrom_ >= 0 && rememberedTo_ == to && from >= rememberedFrom_ &&
      (from == rememberedFrom_ || EndsTagOutsideComment(source, rememberedFrom_, from - 1));
  rememberedFrom_ = from;  // the next walk starts here
  rememberedTo_ = to;
  for (int k = 0; k < kNames; ++k) {
    Remembered& last = remembered_[k];
    if (stateHolds && last.valid && (last.match.tagStart < 0 || last.match.tagStart >= from)) {
      found[k] = last.match;
      continue;
    }
    const ResultCode result = FindTag(fault, names_[k], source, from, to, found[k]);
    last = Remembered{result == ResultCode::kOk, found[k]};
    if (result != ResultCode::kOk) {
      for (int later = k + 1; later < kNames; ++later) {
        remembered_[later].valid = false;
      }
      return result;
    }
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::split
