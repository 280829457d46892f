// The tag scanner. FindTag runs the shared rules of scan_rules.h with a matcher for one name;
// CR and LF are passed over everywhere and change nothing, so a tag, a name or a comment end may be
// broken over lines.
#include "split/tag_scanner.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "core/text_rules.h"
#include "report/messages.h"
#include "split/scan_rules.h"

namespace finvsort::split {
namespace {

// The match of one name after the last candidate "<".
class OneNameMatcher {
 public:
  OneNameMatcher(const unsigned char* name, std::size_t length) : name_(name), length_(length) {}

  [[nodiscard]] bool Idle() const { return matched_ == 0; }
  // Whether b, right after a "<", starts the name.
  [[nodiscard]] bool MayStart(unsigned char b) const { return b == name_[0]; }
  // Whether first and second, the two bytes after a "<" (neither CR nor LF), may leave a match in
  // progress, complete or found: a name of one byte always may.
  [[nodiscard]] bool MayGoOn(unsigned char first, unsigned char second) const {
    return first == name_[0] && (length_ < 2 || second == name_[1]);
  }
  [[nodiscard]] bool Complete() const { return matched_ == length_; }
  // Complete, and next lies beyond the one place where a byte would make it a longer name.
  [[nodiscard]] bool PastName(Position next, Position candidate) const {
    return matched_ == length_ && next > candidate + 1 + static_cast<Position>(length_);
  }
  void Reset() { matched_ = 0; }
  void AfterOpen(unsigned char b) {
    if (b == name_[0]) {
      matched_ = 1;
    }
  }
  void Separator() {
    if (matched_ != length_) {
      matched_ = 0;
    }
  }
  void Other(unsigned char b, Position p, Position candidate) {
    if (matched_ > 0 && matched_ < length_ && b == name_[matched_]) {
      ++matched_;
    } else if (matched_ != length_ || p == candidate + 1 + static_cast<Position>(length_)) {
      // A partial match is dropped; a byte straight after a complete name makes it a longer name
      // ("Finvoiceack"). Otherwise a separator or a line end stood after the name, and b belongs
      // to the attributes.
      matched_ = 0;
    }
  }

 private:
  const unsigned char* name_;
  std::size_t length_;
  std::size_t matched_ = 0;  // leading bytes of the name matched after the candidate
};

// The matches of several names after the last candidate "<", each by the rules of one name. What
// the bulk loop asks on every "<" (is any match in progress, may this byte start a name) is
// answered without a walk over the names.
class NameSetMatcher {
 public:
  NameSetMatcher(const char* const* names, int count) : count_(count) {
    for (int k = 0; k < count; ++k) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(names[k]);
      names_[k].emplace(bytes, std::strlen(names[k]));
      starts_[bytes[0]] = true;
    }
  }

  [[nodiscard]] bool Idle() const { return busy_ == 0; }
  [[nodiscard]] bool MayStart(unsigned char b) const { return starts_[b]; }
  [[nodiscard]] bool MayGoOn(unsigned char first, unsigned char second) const {
    for (int k = 0; k < count_; ++k) {
      if (names_[k]->MayGoOn(first, second)) {
        return true;
      }
    }
    return false;
  }
  [[nodiscard]] bool Complete() const { return CompleteNames() != 0; }
  // Past every complete name, and no other name in progress.
  [[nodiscard]] bool PastName(Position next, Position candidate) const {
    for (int k = 0; k < count_; ++k) {
      if (!names_[k]->Idle() && !names_[k]->PastName(next, candidate)) {
        return false;
      }
    }
    return true;
  }
  void Reset() {
    if (busy_ != 0) {
      Each([](OneNameMatcher& m) { m.Reset(); });
    }
  }
  void AfterOpen(unsigned char b) {
    if (starts_[b]) {
      Each([b](OneNameMatcher& m) { m.AfterOpen(b); });
    }
  }
  void Separator() {
    if (busy_ != 0) {
      Each([](OneNameMatcher& m) { m.Separator(); });
    }
  }
  void Other(unsigned char b, Position p, Position candidate) {
    if (busy_ != 0) {
      Each([=](OneNameMatcher& m) { m.Other(b, p, candidate); });
    }
  }
  // A bit (1 << k) for each name complete now.
  [[nodiscard]] unsigned CompleteNames() const {
    unsigned bits = 0;
    for (int k = 0; k < count_; ++k) {
      bits |= names_[k]->Complete() ? 1U << k : 0U;
    }
    return bits;
  }

 private:
  template <class Action>
  void Each(Action action) {
    busy_ = 0;
    for (int k = 0; k < count_; ++k) {
      action(*names_[k]);
      busy_ += names_[k]->Idle() ? 0 : 1;
    }
  }

  std::optional<OneNameMatcher> names_[kMaxTagNames];
  int count_;
  int busy_ = 0;           // names with a match in progress or complete
  bool starts_[256] = {};  // the first bytes of the names
};

ResultCode NoteZeroByte(ScanFault& fault, Position p) {
  fault.zeroByteAt = p;
  return ResultCode::kZeroByte;
}

ResultCode NoteIoFailure(ScanFault& fault, int osError) {
  fault.osError = osError;
  return ResultCode::kIoFailed;
}

// The one scan of FindTag and FindFirstTag: from..to with the matcher, and what stopped it.
template <class Matcher>
ResultCode FindWith(ScanFault& fault, Matcher& matcher, SourceReader& source, Position from,
                    Position to, TagMatch& found) {
  found = TagMatch{};
  if (from >= to) {
    return ResultCode::kOk;
  }
  int osError = 0;
  if (!source.Seek(from, &osError)) {
    return NoteIoFailure(fault, osError);
  }
  ScanState state;
  const ScanStop stop = RunScan(source, from, to, state, matcher);
  switch (stop.end) {
  case ScanEnd::kFound:
    found.tagStart = state.candidate;
    found.tagEnd = stop.at;
    found.selfClosing = state.previous == '/' ? 1 : 0;
    return ResultCode::kOk;
  case ScanEnd::kZeroByte:
    return NoteZeroByte(fault, stop.at);
  case ScanEnd::kReadFailed:
    return NoteIoFailure(fault, source.LastError());
  case ScanEnd::kRangeEnd:
  case ScanEnd::kEndOfFile:
    break;
  }
  return ResultCode::kOk;
}

}  // namespace

void ReportScanFault(report::Reporter& reporter, ResultCode result, const ScanFault& fault) {
  if (result == ResultCode::kZeroByte) {
    char number[24];  // the decimal digits of any 64-bit position and a terminator
    const std::to_chars_result written =
        std::to_chars(number, number + sizeof number - 1, fault.zeroByteAt + 1);
    *written.ptr = '\0';
    reporter.Show(report::MessageText(report::MessageId::kSourceFaultyAtPosition), number, true,
                  false);
  } else if (result == ResultCode::kIoFailed) {
    reporter.ShowErrorText(fault.osError, true);
  }
}

ResultCode FindTag(ScanFault& fault, const char* name, SourceReader& source, Position from,
                   Position to, TagMatch& found) {
  // A name of no bytes would complete at every ">"; no caller seeks one.
  if (name[0] == '\0') {
    found = TagMatch{};
    return ResultCode::kOk;
  }
  OneNameMatcher matcher(reinterpret_cast<const unsigned char*>(name), std::strlen(name));
  return FindWith(fault, matcher, source, from, to, found);
}

ResultCode FindFirstTag(ScanFault& fault, const char* const* names, int count, SourceReader& source,
                        Position from, Position to, TagMatch& found, unsigned& matched) {
  matched = 0;
  NameSetMatcher matcher(names, count);
  const ResultCode result = FindWith(fault, matcher, source, from, to, found);
  if (found.tagStart >= 0) {
    matched = matcher.CompleteNames();
  }
  return result;
}

ResultCode ReadContent(ScanFault& fault, SourceReader& source, Position from, Position to,
                       char* buffer, int capacity, int& length) {
  length = 0;
  int osError = 0;
  if (!source.Seek(from, &osError)) {
    return NoteIoFailure(fault, osError);
  }
  if (from > to) {
    return ResultCode::kOk;
  }
  for (Position p = from;; ++p) {
    if (length >= capacity) {
      break;
    }
    const int b = source.Next();
    if (b < 0) {
      if (source.ReadFailed()) {
        return NoteIoFailure(fault, source.LastError());
      }
      break;
    }
    if (!IsLineEnd(b)) {
      buffer[length++] = static_cast<char>(b);
    }
    if (p == to) {
      break;
    }
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::split
