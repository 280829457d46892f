// The CSV export. Rows are formatted into one fixed output buffer that goes out whenever it is
// nearly full. The values are the messages' own, which anybody who sends an invoice chooses, so
// each cell is made safe to open: no formula, no control byte (WriteCsvCell).
#include "history/csv_export.h"

#include <cstring>
#include <memory>

#include "config/parameter_file.h"
#include "config/run_config.h"
#include "core/result_code.h"
#include "history/store.h"
#include "history/utf8_text.h"
#include "platform/platform.h"
#include "platform/platform_run_facts.h"
#include "report/messages.h"
#include "report/reporter.h"

namespace finvsort::history {
namespace {

using report::MessageId;

constexpr int kOutcomeColumn = 8;  // the column that the export shows in Swedish

// The run, the position and the length are SQLite's integers, the total the invoice's own text.
constexpr CsvCellKind kColumnKinds[kExportColumns] = {
    CsvCellKind::kText,   CsvCellKind::kNumber, CsvCellKind::kText, CsvCellKind::kNumber,
    CsvCellKind::kNumber, CsvCellKind::kText,   CsvCellKind::kText, CsvCellKind::kText,
    CsvCellKind::kText,   CsvCellKind::kText,   CsvCellKind::kText, CsvCellKind::kText,
    CsvCellKind::kText,   CsvCellKind::kNumber,
};

// A plain decimal number: an optional minus, digits, and at most one decimal point or comma
// followed by digits (Finvoice writes its amounts with a comma).
bool IsPlainNumber(const char* value) {
  const char* at = value + (*value == '-' ? 1 : 0);
  const char* digits = at;
  while (*at >= '0' && *at <= '9') {
    ++at;
  }
  if (at == digits) {
    return false;
  }
  if (*at == '.' || *at == ',') {
    const char* fraction = ++at;
    while (*at >= '0' && *at <= '9') {
      ++at;
    }
    if (at == fraction) {
      return false;
    }
  }
  return *at == '\0';
}

struct OutcomeText {
  const char* stored;
  MessageId shown;
};
constexpr OutcomeText kOutcomeTexts[] = {
    {"written", MessageId::kOutcomeWritten},
    {"already_written", MessageId::kOutcomeAlreadyWritten},
    {"incomplete", MessageId::kOutcomeIncomplete},
    {"resent", MessageId::kOutcomeResent},
};

// Everything the export works with, made once.
struct Export {
  config::RunConfig config;
  report::Reporter reporter;
  Store store;
  char output[64 * 1024] = {};
  std::size_t used = 0;
  bool failed = false;  // the standard output took no more
  char converted[256] = {};

  void Flush() {
    if (used > 0 && !failed) {
      failed = !platform::WriteOutputBytes(output, used);
    }
    used = 0;
  }

  void Put(const char* text, std::size_t length) {
    while (length > 0) {
      if (used == sizeof output) {
        Flush();
      }
      const std::size_t piece = length < sizeof output - used ? length : sizeof output - used;
      std::memcpy(output + used, text, piece);
      used += piece;
      text += piece;
      length -= piece;
    }
  }

  void PutCell(const char* value, CsvCellKind kind) {
    WriteCsvCell(value, kind, [this](const char* text, std::size_t length) { Put(text, length); });
  }

  // A text of the tool's own (ISO-8859-1) as UTF-8.
  const char* Own(MessageId id) {
    const char* text = MessageText(id);
    (void)ToUtf8(text, std::strlen(text), SingleByteSet::kLatin1, converted, sizeof converted);
    return converted;
  }
};

const char* ShownOutcome(Export& out, const char* stored) {
  for (const OutcomeText& outcome : kOutcomeTexts) {
    if (stored != nullptr && std::strcmp(stored, outcome.stored) == 0) {
      return out.Own(outcome.shown);
    }
  }
  return stored;
}

int Refuse(Export& out, MessageId text, const char* path) {
  out.reporter.ShowText(text, false);
  if (path != nullptr) {
    out.reporter.ShowName(path, true);
  }
  platform::FlushConsole();
  return ExitStatus(ResultCode::kBadParameter);
}

int ReadFailed(Export& out, const StoreError& error) {
  out.Flush();
  if (error.osError != 0) {
    out.reporter.ShowErrorText(error.osError, false);
  } else {
    out.reporter.Show(error.text, nullptr, false, false);
  }
  out.reporter.ShowText(MessageId::kHistoryReadFailed, true);
  out.reporter.ShowName(out.config.HistoryFile, true);
  platform::FlushConsole();
  return ExitStatus(ResultCode::kIoFailed);
}

}  // namespace

bool CsvCellNeedsApostrophe(const char* value, CsvCellKind kind) {
  switch (value[0]) {
  case '-':
    return kind == CsvCellKind::kText || !IsPlainNumber(value);
  case '=':
  case '+':
  case '@':
  case '\t':
  case '\r':
    return true;
  default:
    return false;
  }
}

std::size_t CsvControlLength(const char* at) {
  const auto byte = static_cast<unsigned char>(at[0]);
  if ((byte != 0 && byte < 0x20) || byte == 0x7F) {  // (the terminator is none)
    return 1;
  }
  const auto next = static_cast<unsigned char>(at[1]);
  return byte == 0xC2 && next >= 0x80 && next <= 0x9F ? 2 : 0;
}

int ExportHistory() {
  const auto out = std::make_unique<Export>();
  config::RunConfig& config = out->config;
  out->reporter.KeepLogClosed();
  constexpr char kParameterFile[] = "Param.txt";
  std::memcpy(config.ParameterFileName, kParameterFile, sizeof kParameterFile);
  const ResultCode read = config::ReadParameterFile(config, out->reporter);
  if (read != ResultCode::kOk) {
    platform::FlushConsole();
    return ExitStatus(read);
  }
  if (config.HistoryFile[0] == '\0') {
    return Refuse(*out, MessageId::kNoHistoryFile, nullptr);
  }
  int osError = 0;
  if (platform::StatPath(config.HistoryFile, &osError) == platform::PathKind::kMissing &&
      platform::IsMissing(osError)) {
    return Refuse(*out, MessageId::kNoHistoryYet, config.HistoryFile);
  }
  char library[1024];
  StoreError error;
  if (!platform::LibraryPath(config.HistoryFile, library, sizeof library)) {
    std::memcpy(error.text, "file name too long", sizeof "file name too long");
    return ReadFailed(*out, error);
  }
  switch (out->store.OpenForExport(library, error)) {
  case Store::OpenOutcome::kOpened:
    break;
  case Store::OpenOutcome::kEmpty:
    return Refuse(*out, MessageId::kNoHistoryYet, config.HistoryFile);
  case Store::OpenOutcome::kTooNew:
    return Refuse(*out, MessageId::kHistoryTooNew, config.HistoryFile);
  case Store::OpenOutcome::kFailed:
    return ReadFailed(*out, error);
  }
  platform::FlushConsole();
  constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
  constexpr char kLineEnd[] = "\r\n";
  out->Put(kByteOrderMark, sizeof kByteOrderMark - 1);
  const char* header = out->Own(MessageId::kHistoryCsvHeader);
  out->Put(header, std::strlen(header));
  out->Put(kLineEnd, sizeof kLineEnd - 1);
  if (!out->store.StartExport(error)) {
    return ReadFailed(*out, error);
  }
  const char* fields[kExportColumns] = {};
  int status = 0;
  while ((status = out->store.NextExportRow(fields, error)) == 1) {
    for (int column = 0; column < kExportColumns; ++column) {
      if (column > 0) {
        out->Put(";", 1);
      }
      out->PutCell(column == kOutcomeColumn ? ShownOutcome(*out, fields[column]) : fields[column],
                   kColumnKinds[column]);
    }
    out->Put(kLineEnd, sizeof kLineEnd - 1);
  }
  if (status < 0) {
    return ReadFailed(*out, error);
  }
  out->Flush();
  platform::FlushConsole();
  return out->failed ? ExitStatus(ResultCode::kIoFailed) : 0;
}

}  // namespace finvsort::history
