// Report output: every line goes to the console first and then to the run log, collected in the
// line buffer and converted there into the receiver's character set.
#include "report/reporter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace finvsort::report {
namespace {

constexpr char kIndent[] = "   ";

// The run log is made under this name in the invoice folder and then moved over Log.txt.
constexpr char kTemporaryLogName[] = "~finvsort-log";

// A byte as a report line shows it. A control byte (below 0x20, and DEL) becomes "?": a line feed
// or carriage return in a file name would otherwise start a line of its own, on the console and in
// the run log alike, and an escape byte would steer the terminal. The name on disk is unchanged.
char ShownByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F ? '?' : c;
}

}  // namespace

// Collects one report line in the line buffer and hands it out whole: one write to the console,
// which buffers it, and one write to the run log, which does not, so that the log holds every
// line up to the last one even when the process dies. A line longer than the buffer (no report
// comes close) goes out in pieces.
class LineOutput {
 public:
  explicit LineOutput(Reporter& reporter) : reporter_(reporter) {}
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Adds text with every control byte shown as "?", so that nothing a line carries can end it.
  void Append(const char* text) {
    for (; *text != '\0'; ++text) {
      if (length_ == kCapacity) {
        Emit();
      }
      reporter_.line_[length_++] = ShownByte(*text);
    }
  }

  // Ends the line with the one line feed the reporter writes itself, and hands it out.
  void EndLine() {
    if (length_ == kCapacity) {
      Emit();
    }
    reporter_.line_[length_++] = '\n';
    Emit();
  }

  // Converts what was collected for each receiver in turn, the console first. The log form can
  // be made from the console form: no code page 850 value of the letter table is an ISO-8859-1
  // value of it, so ToLogChars restores what ToConsoleChars changed (a UTF-8 console leaves the
  // line as it was collected, which ToLogChars turns into the same log form).
  void Emit() {
    char* line = reporter_.line_;
    line[length_] = '\0';
    WriteConsoleLine(reporter_.consoleEncoding_, line, length_, reporter_.consoleStream_);
    if (reporter_.log_.IsOpen()) {
      ToLogChars(line, line);
      int osError = 0;
      // A failed write to the log is not noticed.
      (void)reporter_.log_.Write(line, length_, &osError);
    }
    if (reporter_.transcript_ != nullptr) {
      ToLogChars(line, line);  // once more does nothing: no log form is a console form
      reporter_.transcript_->Append(line, length_);
    }
    length_ = 0;
  }

 private:
  static constexpr std::size_t kCapacity = kWorkBufferSize - 1;  // room for the terminator

  Reporter& reporter_;
  std::size_t length_ = 0;  // bytes collected in the line buffer
};

void Reporter::UseLog(const char* path) {
  const OneThreadAtATime::Entry entry(entered_);
  if (logKeptClosed_) {
    return;
  }
  const std::size_t length = std::min(std::strlen(path), sizeof logPath_ - 1);
  std::memcpy(logPath_, path, length);
  logPath_[length] = '\0';
}

// Opens the run log: a new file is made under the temporary name and moved over Log.txt, so that
// a link or pipe planted there by anyone who may write into the folder is replaced, never
// followed or waited on. When the folder does not exist yet, or the old log is write-protected,
// the log stays closed and the next message tries again.
void Reporter::OpenLogIfDue() {
  if (log_.IsOpen() || logPath_[0] == '\0') {
    return;
  }
  char temporaryPath[sizeof logPath_ + sizeof kTemporaryLogName];
  std::size_t folderLength = std::strlen(logPath_);
  while (folderLength > 0 && logPath_[folderLength - 1] != '\\' &&
         logPath_[folderLength - 1] != '/') {
    --folderLength;
  }
  std::memcpy(temporaryPath, logPath_, folderLength);
  std::memcpy(temporaryPath + folderLength, kTemporaryLogName, sizeof kTemporaryLogName);
  int osError = 0;
  (void)log_.CreateByReplacing(logPath_, temporaryPath, platform::ContentMode::kText, &osError);
}

void Reporter::Show(const char* text, const char* name, bool indented, bool nameOnOwnLine) {
  const OneThreadAtATime::Entry entry(entered_);
  if (text == nullptr && name == nullptr) {
    return;
  }
  OpenLogIfDue();
  const char* prefix = indented ? kIndent : "";
  LineOutput line(*this);
  if (text != nullptr) {
    line.Append(prefix);
    line.Append(text);
  }
  if (name != nullptr) {
    if (text != nullptr && nameOnOwnLine) {
      line.EndLine();
    }
    if (text == nullptr || nameOnOwnLine) {
      line.Append(prefix);
    }
    line.Append(name);
  }
  line.EndLine();
}

void Reporter::ShowText(MessageId id, bool indented) {
  const OneThreadAtATime::Entry entry(entered_);
  Show(MessageText(id), nullptr, indented, false);
}

void Reporter::ShowTextAndName(MessageId id, const char* name, bool indented) {
  const OneThreadAtATime::Entry entry(entered_);
  Show(MessageText(id), name, indented, false);
}

void Reporter::ShowName(const char* name, bool indented) {
  const OneThreadAtATime::Entry entry(entered_);
  Show(nullptr, name, indented, false);
}

void Reporter::ShowErrorText(int osError, bool indented) {
  const OneThreadAtATime::Entry entry(entered_);
  Show(platform::ErrorText(osError), nullptr, indented, false);
}

void Reporter::ShowFailure(int osError, bool errorIndented, MessageId failure, const char* path) {
  const OneThreadAtATime::Entry entry(entered_);
  ShowErrorText(osError, errorIndented);
  if (failure != MessageId::kCount) {
    ShowText(failure, true);
  }
  if (path != nullptr) {
    ShowName(path, true);
  }
}

void Reporter::ShowStepFailure(MessageId step, const char* name, bool stepIndented, int osError,
                               MessageId failure, const char* path) {
  const OneThreadAtATime::Entry entry(entered_);
  ShowTextAndName(step, name, stepIndented);
  ShowFailure(osError, true, failure, path);
}

// The text is cut where the line buffer ends (no console-only text comes close).
void Reporter::ShowOnConsoleOnly(const char* text, bool blankLineFirst) {
  const OneThreadAtATime::Entry entry(entered_);
  std::size_t length = 0;
  if (blankLineFirst) {
    line_[length++] = '\n';
  }
  for (; *text != '\0' && length < sizeof line_ - 2; ++text) {
    line_[length++] = ShownByte(*text);
  }
  line_[length++] = '\n';
  line_[length] = '\0';
  WriteConsoleLine(consoleEncoding_, line_, length, consoleStream_);
}

}  // namespace finvsort::report
