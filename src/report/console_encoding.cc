// The console's letters in the encoding asked for. UTF-8 is made from the ISO-8859-1 line through a
// small fixed buffer, so that a line of any length goes out without an allocation.
#include "report/console_encoding.h"

#include "core/text_rules.h"
#include "platform/platform.h"
#include "report/messages.h"

namespace finvsort::report {
namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at line[i], or 0.
// A file name on a UTF-8 system comes in UTF-8 already and goes out as it is.
std::size_t Utf8SequenceLength(const char* line, std::size_t i, std::size_t size) {
  const auto lead = static_cast<unsigned char>(line[i]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (size - i < length) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(line[i + k]);
    if (next < 0x80 || next > 0xBF) {
      return 0;
    }
  }
  return length;
}

// Collects UTF-8 bytes and hands them to the console whenever the buffer is full.
class Utf8Output {
 public:
  explicit Utf8Output(platform::ConsoleStream stream) : stream_(stream) {}
  Utf8Output(const Utf8Output&) = delete;
  Utf8Output& operator=(const Utf8Output&) = delete;
  ~Utf8Output() { Flush(); }

  void Put(char byte) {
    if (length_ == sizeof buffer_) {
      Flush();
    }
    buffer_[length_++] = byte;
  }

 private:
  void Flush() {
    if (length_ > 0) {
      platform::WriteConsoleBytes(buffer_, length_, stream_);
      length_ = 0;
    }
  }

  platform::ConsoleStream stream_;
  char buffer_[256] = {};
  std::size_t length_ = 0;
};

// Every byte outside ASCII that is not part of a UTF-8 sequence is an ISO-8859-1 letter of the
// texts (or of a name in that code page) and becomes its two-byte UTF-8 form, so that whatever
// reads the console, the journal among them, gets UTF-8 throughout.
void WriteUtf8(const char* line, std::size_t size, platform::ConsoleStream stream) {
  Utf8Output output(stream);
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x80) {
      output.Put(line[i]);
      continue;
    }
    const std::size_t sequence = Utf8SequenceLength(line, i, size);
    if (sequence > 0) {
      for (std::size_t k = 0; k < sequence; ++k) {
        output.Put(line[i + k]);
      }
      i += sequence - 1;
      continue;
    }
    output.Put(static_cast<char>(0xC0 | (byte >> 6)));
    output.Put(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

}  // namespace

bool ConsoleEncodingFromText(const char* text, ConsoleEncoding* encoding) {
  struct Name {
    const char* text;
    ConsoleEncoding encoding;
  };
  constexpr Name kNames[] = {{"UTF-8", ConsoleEncoding::kUtf8}, {"CP850", ConsoleEncoding::kCp850}};
  for (const Name& name : kNames) {
    const int length = MatchPrefixNoCase(text, name.text);
    if (text[length] == '\0' && name.text[length] == '\0') {
      *encoding = name.encoding;
      return true;
    }
  }
  return false;
}

void WriteConsoleLine(ConsoleEncoding encoding, char* line, std::size_t size,
                      platform::ConsoleStream stream) {
  switch (encoding) {
  case ConsoleEncoding::kAsPlatform:
    ToConsoleChars(line, line);
    platform::WriteConsole(line, size, stream);
    return;
  case ConsoleEncoding::kCp850:
    ToConsoleChars(line, line);
    platform::WriteConsoleBytes(line, size, stream);
    return;
  case ConsoleEncoding::kUtf8:
    WriteUtf8(line, size, stream);
    return;
  }
}

}  // namespace finvsort::report
