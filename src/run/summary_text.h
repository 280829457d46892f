// A text collected in a fixed buffer of the caller's for the run's summary: a report line, the
// JSON summary or the metrics file. What does not fit is dropped and noted, never written past the
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace finvsort::run {

class SummaryText {
 public:
  SummaryText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = '\0';
  }
  SummaryText(const SummaryText&) = delete;
  SummaryText& operator=(const SummaryText&) = delete;

  SummaryText& Append(const char* text);
  SummaryText& AppendNumber(std::int64_t number);
  // A text of the tool (ISO-8859-1) or a path (its bytes: UTF-8 as it is, other bytes read as
  // ISO-8859-15), as a JSON string in double quotes, in UTF-8.
  SummaryText& AppendJsonText(const char* text);
  SummaryText& AppendJsonPath(const char* path);
  // Removes blanks and colons at the end: a text that ends where a name would follow.
  void TrimEnd();

  [[nodiscard]] const char* c_str() const { return buffer_; }
  [[nodiscard]] std::size_t size() const { return length_; }
  // Whether something did not fit.
  [[nodiscard]] bool Overflowed() const { return overflowed_; }

 private:
  SummaryText& AppendJsonUtf8(const char* utf8);
  void AppendByte(char c);

  char* buffer_;
  std::size_t capacity_;  // with the terminator
  std::size_t length_ = 0;
  bool overflowed_ = false;
};

}  // namespace finvsort::run
