// A path assembled from a folder text and names in a fixed buffer of its own: no allocation, and
// no path is ever built inside a buffer that holds something else.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/limits.h"

namespace finvsort {

class PathBuilder {
 public:
  // Room for a folder of 240 bytes and a name behind it, with the number and the extension
  // that a free name may add, and the journal's encoded names.
  static constexpr std::size_t kCapacity = 320;
  static_assert(kCapacity >= kScratchPathSize);

  PathBuilder() = default;
  explicit PathBuilder(const char* text) { (void)Append(text); }
  PathBuilder(const char* text, std::size_t length) { (void)Append(text, length); }

  // Appends the bytes; false, with the path unchanged, when they do not fit.
  [[nodiscard]] bool Append(const char* text, std::size_t length) {
    if (length >= kCapacity - length_) {
      return false;
    }
    std::memcpy(text_ + length_, text, length);
    length_ += length;
    text_[length_] = '\0';
    return true;
  }
  [[nodiscard]] bool Append(const char* text) { return Append(text, std::strlen(text)); }

  // Cuts the path back to its first length bytes (at most its length).
  void Truncate(std::size_t length) {
    if (length < length_) {
      length_ = length;
      text_[length_] = '\0';
    }
  }

  // For code that writes behind the path in place (a value read into a name): the end of the
  // path, the room left behind it without the terminator, and the bytes written there.
  [[nodiscard]] char* End() { return text_ + length_; }
  [[nodiscard]] std::size_t Room() const { return kCapacity - 1 - length_; }
  void Grow(std::size_t written) {
    length_ += written < Room() ? written : Room();
    text_[length_] = '\0';
  }
  // Takes the length from the terminated text, after code that changed it in place.
  void Resync() { length_ = std::strlen(text_); }

  [[nodiscard]] const char* c_str() const { return text_; }
  [[nodiscard]] char* data() { return text_; }
  [[nodiscard]] std::size_t size() const { return length_; }

 private:
  char text_[kCapacity] = {};
  std::size_t length_ = 0;
};

}  // namespace finvsort
