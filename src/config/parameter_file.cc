// The parameter file reader. Lines are read in pieces of at most 1999 characters into a buffer,
// trimmed of blanks at both ends and matched against the nineteen keys in a fixed order.
#include "config/parameter_file.h"

#include <cstddef>
#include <cstring>

#include "config/folder_check.h"
#include "core/limits.h"
#include "core/text_rules.h"
#include "platform/platform.h"
#include "report/messages.h"
#include "report/reporter.h"

namespace finvsort::config {
namespace {

using report::MessageId;

constexpr std::size_t kLinePieceMax = 1999;  // one read: a 2000-byte buffer with its terminator

// Reads the parameter file in blocks and hands out pieces the way a line read into a fixed buffer
// does: up to and including a line feed, or 1999 characters, or what is left before the end.
class LinePieceReader {
 public:
  explicit LinePieceReader(platform::InputFile& file) : file_(file) {}

  // Fills line (kLinePieceMax + 1 bytes) with the next piece and its terminator. false at the end
  // of the file, and on a read failure (then Failed() is true), which also drops
  // the piece begun: a value cut short by the failure is not taken for the whole value.
  bool ReadPiece(char* line) {
    std::size_t length = 0;
    while (length < kLinePieceMax) {
      if (next_ == end_ && !Refill()) {
        if (failed_) {
          line[0] = '\0';
          return false;
        }
        break;
      }
      const char c = block_[next_++];
      line[length++] = c;
      if (c == '\n') {
        break;
      }
    }
    line[length] = '\0';
    return length > 0;
  }

  bool Failed() const { return failed_; }
  int ReadError() const { return readError_; }  // the error number of the failed read

 private:
  bool Refill() {
    int osError = 0;
    const std::ptrdiff_t count = file_.Read(block_, sizeof block_, &osError);
    if (count <= 0) {
      failed_ = count < 0;  // the end of the file, or a failure
      readError_ = osError;
      return false;
    }
    next_ = 0;
    end_ = static_cast<std::size_t>(count);
    return true;
  }

  platform::InputFile& file_;
  char block_[4096];      // bytes read from the file but not yet handed out
  std::size_t next_ = 0;  // index of the next byte of block_
  std::size_t end_ = 0;   // valid bytes in block_
  bool failed_ = false;   // a read failed: nothing more is read
  int readError_ = 0;     // the error number of the failed read
};

enum class AfterStoring {
  kNothing,
  kCountPattern,
  kNormalizeAndSetLog,
  kNormalize,
  kReadSwitch,
  kSetConsoleEncoding,
};

using FieldOf = char* (*)(RunConfig&);

struct KeyRule {
  const char* key;
  FieldOf field;  // where the value goes; null for a switch, whose value goes to a holding text
  int shortest;
  int longest;
  AfterStoring after;
};

// A sixth SourceFiles line finds the fifth slot filled and is refused as a repeated key.
char* NextPatternSlot(RunConfig& s) {
  return s.SourceFiles[s.SourceFilesCount < kPatternSlots ? s.SourceFilesCount : kPatternSlots - 1];
}

// The keys in the order they are tried on a line.
constexpr KeyRule kKeyRules[] = {
    {"SourceFolder", [](RunConfig& s) { return s.SourceFolder; }, 1, 240, AfterStoring::kNothing},
    {"SourceArchiveFolder", [](RunConfig& s) { return s.SourceArchiveFolder; }, 1, 240,
     AfterStoring::kNothing},
    {"SourceFiles", NextPatternSlot, 1, 260, AfterStoring::kCountPattern},
    {"FinvoiceFolder", [](RunConfig& s) { return s.FinvoiceFolder; }, 1, 240,
     AfterStoring::kNormalizeAndSetLog},
    {"FinvoiceArchiveFolder", [](RunConfig& s) { return s.FinvoiceArchiveFolder; }, 1, 240,
     AfterStoring::kNothing},
    {"FinvoiceackFolder", [](RunConfig& s) { return s.FinvoiceackFolder; }, 1, 240,
     AfterStoring::kNormalize},
    {"FinvoiceackArchiveFolder", [](RunConfig& s) { return s.FinvoiceackArchiveFolder; }, 1, 240,
     AfterStoring::kNothing},
    {"FinvoiceFileName", [](RunConfig& s) { return s.FinvoiceFileName; }, 1, 500,
     AfterStoring::kNothing},
    {"FinvoiceReceiverInfoFileName", [](RunConfig& s) { return s.FinvoiceReceiverInfoFileName; }, 1,
     500, AfterStoring::kNothing},
    {"ShowInfo", nullptr, 2, 3, AfterStoring::kReadSwitch},
    {"Change_ISO-8859-15_to_ISO-8859-1", nullptr, 2, 3, AfterStoring::kReadSwitch},
    {"FinvoiceReceiverInfoFolder", [](RunConfig& s) { return s.FinvoiceReceiverInfoFolder; }, 1,
     240, AfterStoring::kNormalize},
    {"FinvoiceReceiverInfoArchiveFolder",
     [](RunConfig& s) { return s.FinvoiceReceiverInfoArchiveFolder; }, 1, 240,
     AfterStoring::kNothing},
    {"HistoryFile", [](RunConfig& s) { return s.HistoryFile; }, 1, 240, AfterStoring::kNothing},
    {"SkipResentMessages", nullptr, 2, 3, AfterStoring::kReadSwitch},
    {"ConsoleEncoding", [](RunConfig& s) { return s.ConsoleEncoding; }, 5, 5,
     AfterStoring::kSetConsoleEncoding},
    {"RunSummary", nullptr, 2, 3, AfterStoring::kReadSwitch},
    {"SummaryFile", [](RunConfig& s) { return s.SummaryFile; }, 1, 240, AfterStoring::kNothing},
    {"MetricsFile", [](RunConfig& s) { return s.MetricsFile; }, 1, 240, AfterStoring::kNothing},
};

int* SwitchOf(RunConfig& config, const KeyRule& rule) {
  if (std::strcmp(rule.key, "ShowInfo") == 0) {
    return &config.ShowInfo;
  }
  if (std::strcmp(rule.key, "SkipResentMessages") == 0) {
    return &config.SkipResentMessages;
  }
  if (std::strcmp(rule.key, "RunSummary") == 0) {
    return &config.RunSummary;
  }
  return &config.ChangeIso885915ToIso88591;
}

ResultCode ReportFaulty(report::Reporter& reporter, const char* key) {
  reporter.ShowTextAndName(MessageId::kParameterFaulty, key, false);
  return ResultCode::kBadParameter;
}

// What follows a stored value. kOk, or kBadParameter after its report.
ResultCode FinishStoredValue(RunConfig& config, report::Reporter& reporter, const KeyRule& rule,
                             char* destination) {
  switch (rule.after) {
  case AfterStoring::kNothing:
    return ResultCode::kOk;
  case AfterStoring::kCountPattern:
    ++config.SourceFilesCount;
    return ResultCode::kOk;
  case AfterStoring::kNormalizeAndSetLog:
  case AfterStoring::kNormalize: {
    const int length = NormalizeFolder(destination);
    if (length < 1) {
      return ReportFaulty(reporter, rule.key);
    }
    if (rule.after == AfterStoring::kNormalizeAndSetLog) {
      std::memcpy(config.LogPath, destination, static_cast<std::size_t>(length));
      std::memcpy(config.LogPath + length, "Log.txt", sizeof "Log.txt");
      reporter.UseLog(config.LogPath);  // the reports of later lines reach the log too
    }
    return ResultCode::kOk;
  }
  case AfterStoring::kSetConsoleEncoding: {
    report::ConsoleEncoding encoding = report::ConsoleEncoding::kAsPlatform;
    if (!report::ConsoleEncodingFromText(destination, &encoding)) {
      return ReportFaulty(reporter, rule.key);
    }
    // The lines after this one, the closing line among them, reach the console in this form.
    reporter.UseConsoleEncoding(encoding);
    return ResultCode::kOk;
  }
  case AfterStoring::kReadSwitch: {
    int* value = SwitchOf(config, rule);
    if (MatchPrefixNoCase(destination, "YES") == 3) {
      *value = 1;
    } else if (MatchPrefixNoCase(destination, "NO") == 2) {
      *value = 0;
    } else {
      return ReportFaulty(reporter, rule.key);
    }
    return ResultCode::kOk;
  }
  }
  return ResultCode::kOk;
}

// Removes the blanks at the end of the line in place and gives the line without its leading blanks.
char* TrimLine(char* line) {
  std::size_t length = std::strlen(line);
  while (length > 0 && IsBlankOrLineEnd(line[length - 1])) {
    line[--length] = '\0';
  }
  return line + SkipBlanks(line);
}

// Tries every key on one line. kOk when a value was stored or the line is of no interest.
ResultCode HandleLine(RunConfig& config, report::Reporter& reporter, const char* line) {
  for (const KeyRule& rule : kKeyRules) {
    char holdingText[4] = {};  // a switch's value, at most three characters
    if (rule.after == AfterStoring::kReadSwitch && *SwitchOf(config, rule) != -1) {
      holdingText[0] = 'x';  // a switch given before makes the second line a repeated key
    }
    char* destination = rule.field != nullptr ? rule.field(config) : holdingText;
    const int outcome =
        ParseParameterLine(reporter, line, rule.key, destination, rule.shortest, rule.longest);
    if (outcome == kNotThisKey) {
      continue;
    }
    if (outcome != 0) {
      return ResultCode::kBadParameter;
    }
    return FinishStoredValue(config, reporter, rule, destination);
  }
  return ResultCode::kOk;
}

// The runtime's error text, what failed and the parameter file's name, in the shape of a failed
// folder step: the error text not indented, the two lines after it indented.
ResultCode ReportUnreadable(const RunConfig& config, report::Reporter& reporter, int osError,
                            MessageId what) {
  reporter.ShowErrorText(osError, false);
  reporter.ShowText(what, true);
  reporter.ShowName(config.ParameterFileName, true);
  return ResultCode::kBadParameter;
}

}  // namespace

int SkipBlanks(const char* text) {
  int count = 0;
  while (IsBlankOrLineEnd(text[count])) {
    ++count;
  }
  return count;
}

int ParseParameterLine(report::Reporter& reporter, const char* line, const char* key,
                       char* destination, int shortest, int longest) {
  const int keyLength = static_cast<int>(std::strlen(key));
  if (MatchPrefixNoCase(line, key) != keyLength) {
    return kNotThisKey;
  }
  const char* rest = line + keyLength;
  rest += SkipBlanks(rest);
  if (*rest != '=') {
    return kNotThisKey;
  }
  ++rest;
  const char* value = rest + SkipBlanks(rest);
  const std::size_t length = std::strlen(value);
  // The length test comes first: a repeated key with a faulty value is reported as faulty.
  if (length < static_cast<std::size_t>(shortest) || length > static_cast<std::size_t>(longest)) {
    reporter.ShowTextAndName(MessageId::kParameterFaulty, key, false);
    return static_cast<int>(ResultCode::kBadParameter);
  }
  if (destination[0] != '\0') {
    reporter.ShowTextAndName(MessageId::kTooManyParameters, key, false);
    return static_cast<int>(ResultCode::kBadParameter);
  }
  std::memcpy(destination, value, length + 1);
  return 0;
}

ResultCode ReadParameterFile(RunConfig& config, report::Reporter& reporter) {
  platform::InputFile file;
  int osError = 0;
  if (!file.Open(config.ParameterFileName, &osError)) {
    if (platform::IsAbsentName(osError)) {
      // No parameter file, and none could be under this name (a part of it a file, or too long
      // for the system): every setting takes its default.
      return ResultCode::kOk;
    }
    // A file that is there but cannot be read (no right, a folder, a pipe) is no missing file:
    // running on the defaults would create and handle the default folders instead.
    return ReportUnreadable(config, reporter, osError, MessageId::kFileOpenFailed);
  }
  LinePieceReader reader(file);
  char piece[kLinePieceMax + 1];
  while (reader.ReadPiece(piece)) {
    const ResultCode result = HandleLine(config, reporter, TrimLine(piece));
    if (result != ResultCode::kOk) {
      return result;  // only the first faulty line is reported
    }
  }
  if (reader.Failed()) {
    return ReportUnreadable(config, reporter, reader.ReadError(), MessageId::kFileReadFailed);
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::config
