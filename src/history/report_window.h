// Which parts of a run's report the history keeps: the first ones up to kHeadBytes and the latest
// up to kTailBytes. The parts between are dropped while the run goes on, so that the report that
// the run's end joins from them is no larger however many lines the run reports (the run log has
// them all). Told each part as it is stored, it names the parts to drop, oldest first.
#pragma once

#include <cstdint>

namespace finvsort::history {

class ReportWindow {
 public:
  static constexpr std::int64_t kHeadBytes = std::int64_t{512} * 1024;
  static constexpr std::int64_t kTailBytes = std::int64_t{512} * 1024;
  // The latest parts kept at most: a run of many small commits stores a part at each.
  static constexpr int kTailParts = 4096;

  // Part number part of bytes bytes was stored (numbers rising). TakeDropped is asked until it
  // gives none before the next part is told.
  void Add(std::int64_t part, std::int64_t bytes) {
    if (!headFull_ && headBytes_ + bytes <= kHeadBytes) {
      headBytes_ += bytes;
      return;
    }
    headFull_ = true;
    tail_[(tailFirst_ + tailCount_) % kTailParts] = {part, bytes};
    ++tailCount_;
    tailBytes_ += bytes;
  }

  // The oldest part of the tail while the tail holds more than its share (the latest part is
  // always kept): dropped from the window, its bytes counted in Dropped. false when none is due.
  [[nodiscard]] bool TakeDropped(std::int64_t& part) {
    if (tailCount_ < 2 || (tailBytes_ <= kTailBytes && tailCount_ < kTailParts)) {
      return false;
    }
    const Stored& oldest = tail_[tailFirst_];
    part = oldest.part;
    tailBytes_ -= oldest.bytes;
    dropped_ += oldest.bytes;
    tailFirst_ = (tailFirst_ + 1) % kTailParts;
    --tailCount_;
    return true;
  }

  // The bytes of the parts dropped so far.
  [[nodiscard]] std::int64_t Dropped() const { return dropped_; }

 private:
  struct Stored {
    std::int64_t part = 0;
    std::int64_t bytes = 0;
  };
  Stored tail_[kTailParts];
  int tailFirst_ = 0;
  int tailCount_ = 0;
  std::int64_t headBytes_ = 0;
  std::int64_t tailBytes_ = 0;
  std::int64_t dropped_ = 0;
  bool headFull_ = false;
};

}  // namespace finvsort::history
