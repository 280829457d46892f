// The export command: its words read, the parameter file and the history opened read-only, and
// each row, its values in the form both outputs show, handed to the CSV or the workbook.
#include "history/history_export.h"

#include <cstring>
#include <memory>

#include "config/config_steps.h"
#include "config/parameter_file.h"
#include "config/run_config.h"
#include "history/csv_export.h"
#include "history/export_options.h"
#include "history/export_values.h"
#include "history/export_workbook.h"
#include "history/store.h"
#include "history/utf8_text.h"
#include "platform/platform.h"
#include "platform/platform_run_facts.h"
#include "report/reporter.h"

namespace finvsort::history {
namespace {

using report::MessageId;

constexpr int kOutcomeColumn = 8;  // the column that the export shows in Swedish
// The invoice's own values, whose XML entities are decoded: seller, number, date and total.
constexpr int kFirstInvoiceColumn = 10;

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

struct WordText {
  ExportWordsOutcome outcome;
  MessageId text;
};
constexpr WordText kWordTexts[] = {
    {ExportWordsOutcome::kUnknownOption, MessageId::kExportWordUnknown},
    {ExportWordsOutcome::kValueMissing, MessageId::kExportValueMissing},
    {ExportWordsOutcome::kGivenTwice, MessageId::kExportOptionTwice},
    {ExportWordsOutcome::kDateFaulty, MessageId::kExportDateFaulty},
    {ExportWordsOutcome::kRunFaulty, MessageId::kExportRunFaulty},
};

// Everything the export works with, made once.
struct Export {
  config::RunConfig config;
  report::Reporter reporter;
  Store store;
  ExportOptions options;
  CsvOutput csv;
  ExportWorkbook workbook;
  // The workbook is written under a name of its own beside its file and put in its place whole,
  // so that an old workbook stays as it was until the new one is complete.
  char partPath[1024] = {};
  char libraryPartPath[1024] = {};
  char converted[512] = {};
  char decoded[kExportColumns][1024] = {};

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

int Failed(Export& out, int osError, const char* errorText, MessageId failure, const char* path) {
  if (osError != 0) {
    out.reporter.ShowErrorText(osError, false);
  } else if (errorText != nullptr && errorText[0] != '\0') {
    out.reporter.Show(errorText, nullptr, false, false);
  }
  out.reporter.ShowText(failure, true);
  out.reporter.ShowName(path, true);
  platform::FlushConsole();
  return ExitStatus(ResultCode::kIoFailed);
}

int ReadFailed(Export& out, const StoreError& error) {
  (void)out.csv.Finish();
  return Failed(out, error.osError, error.text, MessageId::kHistoryReadFailed,
                out.config.HistoryFile);
}

// A workbook that could not be written whole leaves nothing: its part goes, and the file named
// keeps what it held.
void RemovePart(const Export& out) {
  int osError = 0;
  (void)platform::RemoveFile(out.partPath, &osError);
}

void AbandonWorkbook(Export& out) {
  (void)out.workbook.Close();
  RemovePart(out);
}

int WorkbookFailed(Export& out, int osError = 0) {
  RemovePart(out);
  return Failed(out, osError, osError == 0 ? out.workbook.ErrorText() : nullptr,
                MessageId::kWorkbookWriteFailed, out.options.workbook);
}

bool MakePartPath(Export& out) {
  constexpr char kPartSuffix[] = ".part";
  const std::size_t length = std::strlen(out.options.workbook);
  if (length + sizeof kPartSuffix > sizeof out.partPath) {
    return false;
  }
  std::memcpy(out.partPath, out.options.workbook, length);
  std::memcpy(out.partPath + length, kPartSuffix, sizeof kPartSuffix);
  return platform::RuntimeFilePath(out.partPath, out.libraryPartPath, sizeof out.libraryPartPath);
}

int FinishWorkbook(Export& out) {
  if (!out.workbook.Close()) {
    return WorkbookFailed(out);
  }
  int osError = 0;
  if (!platform::PutFileInPlace(out.partPath, out.options.workbook, &osError)) {
    return WorkbookFailed(out, osError);
  }
  return 0;
}

// Reads the options and the parameter file; kOk, or the exit status already reported.
int ReadCommand(Export& out, int argc, char** argv) {
  const ExportWords words = ReadExportWords(argc, argv, out.options);
  for (const WordText& entry : kWordTexts) {
    if (words.outcome == entry.outcome) {
      out.reporter.Show(MessageText(entry.text), words.word, false, false);
      platform::FlushConsole();
      return ExitStatus(ResultCode::kBadParameter);
    }
  }
  // The words after the options name the parameter file as a run's words do: the word before
  // them stands where the program's name stands.
  const int skipped = out.options.firstParameterWord - 1;
  ResultCode result =
      config::BuildParameterFileName(out.config, out.reporter, argc - skipped, argv + skipped);
  if (result == ResultCode::kOk) {
    result = config::ReadParameterFile(out.config, out.reporter);
  }
  platform::FlushConsole();
  return ExitStatus(result);
}

int OpenHistory(Export& out) {
  config::RunConfig& config = out.config;
  if (config.HistoryFile[0] == '\0') {
    return Refuse(out, MessageId::kNoHistoryFile, nullptr);
  }
  int osError = 0;
  if (platform::StatPath(config.HistoryFile, &osError) == platform::PathKind::kMissing &&
      platform::IsMissing(osError)) {
    return Refuse(out, MessageId::kNoHistoryYet, config.HistoryFile);
  }
  char library[1024];
  StoreError error;
  if (!platform::LibraryPath(config.HistoryFile, library, sizeof library)) {
    std::memcpy(error.text, "file name too long", sizeof "file name too long");
    return ReadFailed(out, error);
  }
  switch (out.store.OpenForExport(library, error)) {
  case Store::OpenOutcome::kOpened:
    return 0;
  case Store::OpenOutcome::kEmpty:
    return Refuse(out, MessageId::kNoHistoryYet, config.HistoryFile);
  case Store::OpenOutcome::kTooNew:
    return Refuse(out, MessageId::kHistoryTooNew, config.HistoryFile);
  case Store::OpenOutcome::kFailed:
    break;
  }
  return ReadFailed(out, error);
}

// The row's values as both outputs take them: the outcome in Swedish, the invoice's values with
// their entities decoded.
void ShowRow(Export& out, const char* (&fields)[kExportColumns]) {
  fields[kOutcomeColumn] = ShownOutcome(out, fields[kOutcomeColumn]);
  for (int column = kFirstInvoiceColumn; column < kExportColumns; ++column) {
    if (fields[column] != nullptr) {
      DecodeXmlEntities(fields[column], out.decoded[column], sizeof out.decoded[column]);
      fields[column] = out.decoded[column];
    }
  }
}

int WriteRows(Export& out) {
  const bool toWorkbook = out.options.workbook != nullptr;
  const char* header = out.Own(MessageId::kHistoryCsvHeader);
  if (toWorkbook) {
    if (!MakePartPath(out)) {
      return Failed(out, 0, "file name too long", MessageId::kWorkbookWriteFailed,
                    out.options.workbook);
    }
    if (!out.workbook.Start(out.libraryPartPath, header)) {
      (void)out.workbook.Close();  // the library's text for the failure
      return WorkbookFailed(out);
    }
  } else {
    out.csv.Start(header);
  }
  ExportFilter filter;
  filter.since = out.options.since[0] != '\0' ? out.options.since : nullptr;
  filter.until = out.options.until[0] != '\0' ? out.options.until : nullptr;
  filter.run = out.options.run;
  StoreError error;
  if (!out.store.StartExport(filter, error)) {
    if (toWorkbook) {
      AbandonWorkbook(out);
    }
    return ReadFailed(out, error);
  }
  const char* fields[kExportColumns] = {};
  int status = 0;
  bool added = true;
  while (added && (status = out.store.NextExportRow(fields, error)) == 1) {
    ShowRow(out, fields);
    if (toWorkbook) {
      added = out.workbook.AddRow(fields);
    } else {
      out.csv.AddRow(fields);
    }
  }
  if (status < 0) {
    if (toWorkbook) {
      AbandonWorkbook(out);
    }
    return ReadFailed(out, error);
  }
  if (toWorkbook) {
    return FinishWorkbook(out);
  }
  const bool written = out.csv.Finish();
  platform::FlushConsole();
  return written ? 0 : ExitStatus(ResultCode::kIoFailed);
}

}  // namespace

int ExportHistory(int argc, char** argv) {
  const auto out = std::make_unique<Export>();
  out->reporter.KeepLogClosed();
  out->reporter.ReportOnErrorStream();
  if (const int status = ReadCommand(*out, argc, argv); status != 0) {
    return status;
  }
  if (const int status = OpenHistory(*out); status != 0) {
    return status;
  }
  platform::FlushConsole();
  return WriteRows(*out);
}

}  // namespace finvsort::history
