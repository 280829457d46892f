// The scanner's rules in one place: the scan modes (text, "<!", "<!-", comment), the byte rules
// that move between them, and the one loop that applies them to the reader's buffered bytes. The
// tag search (FindTag) and the check of remembered root searches both run this loop; they differ
// only in the name matcher they give it, which sees each byte after the mode rules took it.
//
// The loop passes over a run of bytes at once where those bytes change nothing:
// - in text with no match in progress, up to the next "<" or byte 0;
// - inside a comment with no dash pending, up to the next "-" or byte 0;
// - after a complete name (past the place where the name could still go on), up to the next ">",
//   "<" or byte 0.
// CR and LF never stop such a run; the previous byte, which tells an empty-element tag, is taken
// from the last byte of the run that is not CR or LF. Every byte that can change the state is
// handled one by one, so a byte 0 is met exactly where a scan byte by byte would meet it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/text_rules.h"
#include "split/source_reader.h"

namespace finvsort::split {

enum class ScanMode { Text, AfterBang, AfterBangDash, Comment };

inline constexpr int kNoByte = -1;  // the previous byte before the first one handled

// What the mode rules keep; the same whatever name is sought.
struct ScanState {
  ScanMode mode = ScanMode::Text;
  int dashCount = 0;        // "-" bytes in a row inside a comment
  Position candidate = -1;  // the last "<" outside comments
  int previous = kNoByte;   // the last byte handled other than CR and LF
};

// How a scan over a range ended.
enum class ScanEnd { kFound, kRangeEnd, kEndOfFile, kReadFailed, kZeroByte };

struct ScanStop {
  ScanEnd end = ScanEnd::kRangeEnd;
  Position at = -1;  // kFound: the tag's ">"; kZeroByte: the byte's position
};

namespace scan_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// The top bit of each byte of the word that is 0, exactly (no false marks in higher bytes).
constexpr std::uint64_t ZeroBytes(std::uint64_t word) {
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Index of the first byte of data[0..size) that is 0 or one of the stops; size when there is none.
// Eight bytes per step without any library call, so that short runs between tags cost little.
template <unsigned char... kStops>
std::size_t FindStop(const unsigned char* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    const std::uint64_t marks = (ZeroBytes(word) | ... | ZeroBytes(word ^ (kOnes * kStops)));
    if (marks != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      } else {
        return i + static_cast<std::size_t>(std::countl_zero(marks)) / 8;
      }
    }
  }
  for (; i < size; ++i) {
    if (data[i] == 0 || ((data[i] == kStops) || ...)) {
      return i;
    }
  }
  return size;
}

}  // namespace scan_detail

// A matcher that seeks no name: the mode rules alone, for the check of remembered searches.
struct NoNameMatcher {
  [[nodiscard]] bool Idle() const { return true; }
  [[nodiscard]] bool MayStart(unsigned char /*b*/) const { return false; }
  [[nodiscard]] bool MayGoOn(unsigned char /*first*/, unsigned char /*second*/) const {
    return false;
  }
  [[nodiscard]] bool PastName(Position /*next*/, Position /*candidate*/) const { return false; }
  [[nodiscard]] bool Complete() const { return false; }
  void Reset() {}
  void AfterOpen(unsigned char /*b*/) {}
  void Separator() {}
  void Other(unsigned char /*b*/, Position /*p*/, Position /*candidate*/) {}
};

// Handles one byte b at p that is neither 0 nor CR nor LF: the first rule that applies, in the
// order written. true when it ends a tag whose name the matcher holds complete.
template <class Matcher>
bool ApplyRules(ScanState& state, Matcher& matcher, unsigned char b, Position p) {
  if (state.mode == ScanMode::Comment) {
    if (b == '-') {
      ++state.dashCount;
    } else {
      if (b == '>' && state.dashCount >= 2) {
        state.mode = ScanMode::Text;
      }
      state.dashCount = 0;
    }
  } else if (b == '<') {
    state.candidate = p;
    matcher.Reset();
    state.mode = ScanMode::Text;
  } else if (state.previous == '<') {
    // Whatever b is, only "!" or the first byte of a name changes anything here.
    if (b == '!') {
      state.mode = ScanMode::AfterBang;
    } else {
      matcher.AfterOpen(b);
    }
  } else if (state.mode == ScanMode::AfterBang && b == '-') {
    state.mode = ScanMode::AfterBangDash;
  } else if (state.mode == ScanMode::AfterBangDash && b == '-') {
    state.mode = ScanMode::Comment;
    state.dashCount = 0;
  } else if (b == '>') {
    state.mode = ScanMode::Text;
    if (matcher.Complete()) {
      return true;  // previous still holds the byte before ">"
    }
    matcher.Reset();
  } else if (b == ' ' || b == '\t' || b == '/') {
    state.mode = ScanMode::Text;
    matcher.Separator();
  } else {
    state.mode = ScanMode::Text;
    matcher.Other(b, p, state.candidate);
  }
  state.previous = b;
  return false;
}

namespace scan_detail {

// The bytes of the buffered block that lie in the range: from p, the file position of the block's
// first byte, up to to inclusive.
inline std::size_t BytesInRange(std::size_t buffered, Position p, Position to) {
  const Position left = to - p + 1;
  return left < static_cast<Position>(buffered) ? static_cast<std::size_t>(left) : buffered;
}

// Text with no match in progress: from one "<" to the next, as long as the byte after it starts
// neither a name nor a comment nor anything else that needs the rules. Most tags of a message are
// not the one sought, so most of the file goes by here. A "<" passed over still becomes the
// candidate and its last byte the previous one, as the rules would leave them. Gives the index of
// the first byte that the rules must handle, or n.
template <class Matcher>
inline std::size_t PassOverText(const unsigned char* data, std::size_t n, std::size_t i, Position p,
                                ScanState& state, const Matcher& matcher) {
  for (;;) {
    i += FindStop<'<'>(data + i, n - i);
    if (i + 1 >= n || data[i] != '<') {
      return i;
    }
    const unsigned char next = data[i + 1];
    if (next == '<' || next == '!' || next == 0 || IsLineEnd(next)) {
      return i;
    }
    if (!matcher.MayStart(next)) {
      // The "<", then a byte that changes nothing.
      state.candidate = p + static_cast<Position>(i);
      state.previous = next;
      i += 2;
      continue;
    }
    // The first byte of a name (every end tag's "/" when an end tag is sought): a second byte that
    // goes on with no name leaves no match in progress.
    if (i + 2 >= n) {
      return i;
    }
    const unsigned char second = data[i + 2];
    if (second == '<' || second == 0 || IsLineEnd(second) || matcher.MayGoOn(next, second)) {
      return i;
    }
    state.candidate = p + static_cast<Position>(i);
    state.previous = second;
    i += 3;
  }
}

// Inside a comment with no dash pending, only a "-" can start the comment's end: the comment's
// text goes by at once, up to the next "-" or byte 0. Gives that byte's index, or n.
inline std::size_t PassOverComment(const unsigned char* data, std::size_t n, std::size_t i) {
  return i + FindStop<'-'>(data + i, n - i);
}

// After a complete name, past the place where a byte could still make it a longer name: the
// attributes go by at once, up to the ">" that ends the tag or a "<" that drops it (or byte 0). The
// last byte passed over that is not CR or LF becomes the previous byte, since a "/" there makes the
// tag an empty-element one. Gives the index of the stop, or n.
inline std::size_t PassOverAttributes(const unsigned char* data, std::size_t n, std::size_t i,
                                      ScanState& state) {
  const std::size_t stop = i + FindStop<'>', '<'>(data + i, n - i);
  for (std::size_t back = stop; back > i; --back) {
    if (!IsLineEnd(data[back - 1])) {
      state.previous = data[back - 1];
      break;
    }
  }
  return stop;
}

// Passes over the run of bytes from i on that the state says change nothing (see the top of this
// file): gives the index of the first byte that the rules must handle, i itself when the state
// allows no run, or n when the run reaches the end of the bytes in hand.
template <class Matcher>
inline std::size_t PassOverQuietRun(const unsigned char* data, std::size_t n, std::size_t i,
                                    Position p, ScanState& state, const Matcher& matcher) {
  if (state.mode == ScanMode::Text && state.previous != '<' && matcher.Idle()) {
    return PassOverText(data, n, i, p, state, matcher);
  }
  if (state.mode == ScanMode::Comment) {
    return state.dashCount == 0 ? PassOverComment(data, n, i) : i;
  }
  if (state.mode == ScanMode::Text && state.previous != '<' &&
      matcher.PastName(p + static_cast<Position>(i), state.candidate)) {
    return PassOverAttributes(data, n, i, state);
  }
  return i;
}

}  // namespace scan_detail

// Applies the rules to the bytes from the read position, which is from, up to to inclusive (or the
// end of the file). Ends at the ">" of a tag that the matcher completes (state.previous is then the
// byte before it), at a byte 0, a read failure, the end of the file or after to. The read position
// afterwards is the byte after the last one handled.
template <class Matcher>
ScanStop RunScan(SourceReader& source, Position from, Position to, ScanState& state,
                 Matcher& matcher) {
  Position p = from;  // the file position of data[0]
  while (p <= to) {
    if (!source.Fill()) {
      return {source.ReadFailed() ? ScanEnd::kReadFailed : ScanEnd::kEndOfFile, p};
    }
    const std::span<const unsigned char> bytes = source.Buffered();
    const unsigned char* data = bytes.data();
    const std::size_t n = scan_detail::BytesInRange(bytes.size(), p, to);
    std::size_t i = 0;
    while (i < n) {
      i = scan_detail::PassOverQuietRun(data, n, i, p, state, matcher);
      if (i == n) {
        break;
      }
      // One byte that may change the state, by the rules.
      const unsigned char b = data[i];
      const Position at = p + static_cast<Position>(i);
      ++i;
      if (b == 0) {
        source.Consume(i);
        return {ScanEnd::kZeroByte, at};
      }
      if (IsLineEnd(b)) {
        continue;
      }
      if (ApplyRules(state, matcher, b, at)) {
        source.Consume(i);
        return {ScanEnd::kFound, at};
      }
    }
    source.Consume(i);
    p += static_cast<Position>(i);
  }
  return {ScanEnd::kRangeEnd, p};
}

}  // namespace finvsort::split
