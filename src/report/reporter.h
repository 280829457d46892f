// The one way the tool tells its user anything: each report line goes to the console and, once
// the run log's path is known and the log could be opened, to the run log.
#pragma once

#include <cstddef>

#include "core/limits.h"
#include "core/one_thread_check.h"
#include "platform/platform.h"
#include "report/console_encoding.h"
#include "report/messages.h"
#include "report/transcript.h"

namespace finvsort::report {

class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // From the next report on, lines go to the run log at path as well (at most kFolderBufferSize
  // bytes with its terminator; an empty path: the console alone). The log is opened at the first
  // report after this, and again at each later one while it cannot be.
  void UseLog(const char* path);
  // Keeps the run log closed whatever UseLog says: for the command words, which read the
  // parameter file but must leave the last run's log as it is.
  void KeepLogClosed() { logKeptClosed_ = true; }
  // Sends the console lines to the standard error instead: for the export, whose data is the
  // standard output.
  void ReportOnErrorStream() { consoleStream_ = platform::ConsoleStream::kError; }
  // From now on every line that goes to the run log (whether or not it is open) is also copied
  // into transcript, for the delivery history; null stops the copying.
  void KeepTranscript(Transcript* transcript) { transcript_ = transcript; }
  // The console's bytes from the next line on (the parameter file's ConsoleEncoding).
  void UseConsoleEncoding(ConsoleEncoding encoding) { consoleEncoding_ = encoding; }
  // The run log's path; empty when the run keeps no log.
  [[nodiscard]] const char* LogPath() const { return logPath_; }
  [[nodiscard]] bool LogIsOpen() const { return log_.IsOpen(); }
  // Closes the run log. false, with the error number, when the close fails.
  [[nodiscard]] bool CloseLog(int* osError) { return log_.Close(osError); }

  // Writes one message. Text and name may each be null (both null: nothing). Indented lines start
  // with three blanks; with nameOnOwnLine a present text and name go on two lines. Each line
  // reaches the log in one write. A control byte in text or name (below 0x20, or DEL) is shown as
  // "?", so that one report line is always one line; the reporter writes the line ends itself.
  void Show(const char* text, const char* name, bool indented, bool nameOnOwnLine);

  // The usual shapes of Show.
  void ShowText(MessageId id, bool indented);
  void ShowTextAndName(MessageId id, const char* name, bool indented);
  void ShowName(const char* name, bool indented);
  // The runtime's standard English text for a failed call's error number, as a line of its own.
  void ShowErrorText(int osError, bool indented);

  // How a failed call on a file is reported: the error text, then the failure text indented and,
  // when path is given, the path indented.
  void ShowFailure(int osError, bool errorIndented, MessageId failure, const char* path = nullptr);
  // A step on a file that failed: the step's line with the file's name ("Skrivs <path>"), then as
  // ShowFailure with the error text indented. failure kCount leaves the failure text out.
  void ShowStepFailure(MessageId step, const char* name, bool stepIndented, int osError,
                       MessageId failure, const char* path = nullptr);

  // One line on the console alone, never in the run log; with blankLineFirst an empty line
  // goes before it. Control bytes are shown as in Show.
  void ShowOnConsoleOnly(const char* text, bool blankLineFirst = false);

 private:
  friend class LineOutput;
  void OpenLogIfDue();

  char logPath_[kFolderBufferSize] = {};
  platform::OutputFile log_;         // the open run log, or closed
  char line_[kWorkBufferSize] = {};  // the line being collected
  bool logKeptClosed_ = false;
  Transcript* transcript_ = nullptr;  // the history's copy of the lines, or null
  ConsoleEncoding consoleEncoding_ = ConsoleEncoding::kAsPlatform;
  platform::ConsoleStream consoleStream_ = platform::ConsoleStream::kOutput;
  // The splitter's thread reports, and the naming thread while a table flies (never both).
  OneThreadAtATime entered_;
};

}  // namespace finvsort::report
