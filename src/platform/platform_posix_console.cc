// The console on POSIX: standard output, shown as UTF-8 on a UTF-8 terminal, and the single-key
// read from the controlling terminal in raw mode.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace finvsort::platform {

namespace {

// True when the codeset of the user's locale is UTF-8, asked without touching the global locale.
bool LocaleUsesUtf8() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    return false;
  }
  const char* codeset = nl_langinfo_l(CODESET, locale);
  // "UTF-8" from glibc; other C libraries may spell it "utf8".
  const bool utf8 = codeset != nullptr &&
                    (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf-8") == 0 ||
                     std::strcmp(codeset, "UTF8") == 0 || std::strcmp(codeset, "utf8") == 0);
  freelocale(locale);
  return utf8;
}

// The UTF-8 form of one of the six code page 850 letters of the message texts, or null.
const char* Utf8ForCodePage850(unsigned char byte) {
  switch (byte) {
  case 0x86:
    return "\xC3\xA5";  // a-ring
  case 0x84:
    return "\xC3\xA4";  // a-umlaut
  case 0x94:
    return "\xC3\xB6";  // o-umlaut
  case 0x8F:
    return "\xC3\x85";  // A-ring
  case 0x8E:
    return "\xC3\x84";  // A-umlaut
  case 0x99:
    return "\xC3\x96";  // O-umlaut
  default:
    return nullptr;
  }
}

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at data[i], or 0.
std::size_t Utf8SequenceLength(const char* data, std::size_t i, std::size_t size) {
  const auto lead = static_cast<unsigned char>(data[i]);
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
    const auto next = static_cast<unsigned char>(data[i + k]);
    if (next < 0x80 || next > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

namespace {

// A closed or broken standard output must not end the run: the write fails with EPIPE instead of
// raising SIGPIPE, and the failure is not looked at (the run log keeps the record).
bool IgnoreBrokenPipe() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace

void WriteConsoleBytes(const char* data, std::size_t size, ConsoleStream stream) {
  static const bool kPipeIgnored = IgnoreBrokenPipe();
  (void)kPipeIgnored;
  (void)std::fwrite(data, 1, size, stream == ConsoleStream::kError ? stderr : stdout);
}

void WriteConsole(const char* data, std::size_t size, ConsoleStream stream) {
  // Decided once for each stream: a file or pipe gets the bytes exactly as given, only a UTF-8
  // terminal the letters in a form it can show.
  static const bool kOutputAsUtf8 = isatty(STDOUT_FILENO) == 1 && LocaleUsesUtf8();
  static const bool kErrorAsUtf8 = isatty(STDERR_FILENO) == 1 && LocaleUsesUtf8();
  if (!(stream == ConsoleStream::kError ? kErrorAsUtf8 : kOutputAsUtf8)) {
    WriteConsoleBytes(data, size, stream);
    return;
  }
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // A name that is UTF-8 already (file names on a UTF-8 system) is shown as it is: the second
    // byte of its A-umlaut is 0x84, which must not be taken for the code page 850 a-umlaut.
    const std::size_t sequence = Utf8SequenceLength(data, i, size);
    if (sequence > 0) {
      i += sequence - 1;
      continue;
    }
    const char* utf8 = Utf8ForCodePage850(static_cast<unsigned char>(data[i]));
    if (utf8 != nullptr) {
      WriteConsoleBytes(data + runStart, i - runStart, stream);
      WriteConsoleBytes(utf8, 2, stream);
      runStart = i + 1;
    }
  }
  WriteConsoleBytes(data + runStart, size - runStart, stream);
}

void FlushConsole() {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
}

namespace {

// The terminal, opened directly, in the mode it had before; both restored on every path out.
class RawTerminal {
 public:
  RawTerminal() : descriptor_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (descriptor_ >= 0 && tcgetattr(descriptor_, &saved_) == 0) {
      haveSaved_ = true;
    }
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() {
    if (haveSaved_) {
      (void)tcsetattr(descriptor_, TCSANOW, &saved_);
    }
    if (descriptor_ >= 0) {
      (void)close(descriptor_);
    }
  }

  bool usable() const { return haveSaved_; }

  // Non-canonical input without echo or signal keys: Ctrl+C is read as a key that ends the wait,
  // rather than killing the program before the saved mode is restored. minBytes and tenths are
  // VMIN and VTIME: (1, 0) waits for a byte, (0, 1) gives up after a tenth of a second.
  bool SetRead(unsigned char minBytes, unsigned char tenths) {
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = minBytes;
    raw.c_cc[VTIME] = tenths;
    return tcsetattr(descriptor_, TCSANOW, &raw) == 0;
  }

  // One byte, or -1 at a timeout, end of input or error.
  int ReadByte() const {
    unsigned char byte = 0;
    for (;;) {
      const ssize_t count = read(descriptor_, &byte, 1);
      if (count == 1) {
        return byte;
      }
      if (count < 0 && errno == EINTR) {
        continue;
      }
      return -1;
    }
  }

  void DiscardInput() const { (void)tcflush(descriptor_, TCIFLUSH); }

 private:
  int descriptor_;
  termios saved_{};
  bool haveSaved_ = false;
};

}  // namespace

void WaitForKey() {
  FlushConsole();
  RawTerminal terminal;
  if (!terminal.usable() || !terminal.SetRead(1, 0)) {
    return;
  }
  constexpr int kEscape = 0x1B;
  if (terminal.ReadByte() == kEscape && terminal.SetRead(0, 1)) {
    // A function or arrow key arrives as ESC '[' or ESC 'O', then parameter bytes up to a final
    // byte in 0x40..0x7E; it is taken whole so that it counts as one key.
    const int introducer = terminal.ReadByte();
    if (introducer == '[' || introducer == 'O') {
      constexpr int kMaxSequence = 32;  // stops a stream of odd bytes from holding the wait
      for (int i = 0; i < kMaxSequence; ++i) {
        const int byte = terminal.ReadByte();
        if (byte < 0 || (byte >= 0x40 && byte <= 0x7E)) {
          break;
        }
      }
    }
  }
  terminal.DiscardInput();
}

}  // namespace finvsort::platform
