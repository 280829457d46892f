// A copy of the report lines of a run, as the run log receives them (ISO-8859-1), for the delivery
// history, which takes them out often enough that the fixed buffer does not fill: after every
// message line and at every commit. What does not fit is counted, not kept.
#pragma once

#include <cstddef>
#include <cstring>

namespace finvsort::report {

class Transcript {
 public:
  static constexpr std::size_t kCapacity = std::size_t{64} * 1024;

  // Keeps the bytes when they fit whole, else counts them as lost.
  void Append(const char* text, std::size_t length) {
    if (length > kCapacity - size_) {
      lost_ += length;
      return;
    }
    std::memcpy(text_ + size_, text, length);
    size_ += length;
  }
  [[nodiscard]] const char* data() const { return text_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  // Bytes of lines that did not fit since the run began.
  [[nodiscard]] std::size_t lost() const { return lost_; }
  void Clear() { size_ = 0; }
  // Forgets the bytes from size on (kept ones only: a larger size changes nothing).
  void Truncate(std::size_t size) {
    if (size < size_) {
      size_ = size;
    }
  }

 private:
  char text_[kCapacity] = {};
  std::size_t size_ = 0;
  std::size_t lost_ = 0;
};

}  // namespace finvsort::report
