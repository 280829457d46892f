// The summary's text: numbers without the C library's locale, JSON strings escaped by the rules
// of RFC 8259 (the quote, the backslash and every control byte).
#include "run/summary_text.h"

#include <cstring>

#include "core/limits.h"
#include "history/utf8_text.h"

namespace finvsort::run {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Room for a path or a tool text of a report line in UTF-8: each byte two at most.
constexpr std::size_t kUtf8Capacity = 2 * kWorkBufferSize;

}  // namespace

void SummaryText::AppendByte(char c) {
  if (length_ + 1 >= capacity_) {
    overflowed_ = true;
    return;
  }
  buffer_[length_++] = c;
  buffer_[length_] = '\0';
}

SummaryText& SummaryText::Append(const char* text) {
  for (; *text != '\0'; ++text) {
    AppendByte(*text);
  }
  return *this;
}

SummaryText& SummaryText::AppendNumber(std::int64_t number) {
  char digits[24];
  std::size_t count = 0;
  // Taken as unsigned, so that the smallest number has a positive form too.
  auto rest = static_cast<std::uint64_t>(number);
  if (number < 0) {
    AppendByte('-');
    rest = ~rest + 1;
  }
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count > 0) {
    AppendByte(digits[--count]);
  }
  return *this;
}

SummaryText& SummaryText::AppendJsonUtf8(const char* utf8) {
  AppendByte('"');
  for (; *utf8 != '\0'; ++utf8) {
    const auto byte = static_cast<unsigned char>(*utf8);
    if (byte == '"' || byte == '\\') {
      AppendByte('\\');
      AppendByte(*utf8);
    } else if (byte < 0x20 || byte == 0x7F) {
      Append("\\u00");
      AppendByte(kHexDigits[byte >> 4]);
      AppendByte(kHexDigits[byte & 0x0F]);
    } else {
      AppendByte(*utf8);
    }
  }
  AppendByte('"');
  return *this;
}

SummaryText& SummaryText::AppendJsonText(const char* text) {
  char utf8[kUtf8Capacity];
  (void)history::ToUtf8(text, std::strlen(text), history::SingleByteSet::kLatin1, utf8,
                        sizeof utf8);
  return AppendJsonUtf8(utf8);
}

SummaryText& SummaryText::AppendJsonPath(const char* path) {
  char utf8[kUtf8Capacity];
  (void)history::ToUtf8(path, std::strlen(path), history::SingleByteSet::kLatin9, utf8,
                        sizeof utf8);
  return AppendJsonUtf8(utf8);
}

void SummaryText::TrimEnd() {
  while (length_ > 0 && (buffer_[length_ - 1] == ' ' || buffer_[length_ - 1] == ':')) {
    buffer_[--length_] = '\0';
  }
}

}  // namespace finvsort::run
