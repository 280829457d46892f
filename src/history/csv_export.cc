// The CSV of the export. The values are the messages' own, which anybody who sends an invoice
// chooses, so each cell is made safe to open: no formula, no control byte (WriteCsvCell). The
// times and the invoice dates are written in ISO form, which spreadsheet programs read as dates
// in every locale.
#include "history/csv_export.h"

#include <cstring>

#include "history/export_values.h"
#include "platform/platform_run_facts.h"

namespace finvsort::history {
namespace {

constexpr int kTimeColumn = 0;
constexpr int kInvoiceDateColumn = 12;

// The run, the position and the length are SQLite's integers, the total the invoice's own text.
constexpr CsvCellKind kColumnKinds[kExportColumns] = {
    CsvCellKind::kText,   CsvCellKind::kNumber, CsvCellKind::kText, CsvCellKind::kNumber,
    CsvCellKind::kNumber, CsvCellKind::kText,   CsvCellKind::kText, CsvCellKind::kText,
    CsvCellKind::kText,   CsvCellKind::kText,   CsvCellKind::kText, CsvCellKind::kKeptText,
    CsvCellKind::kText,   CsvCellKind::kNumber,
};

constexpr char kLineEnd[] = "\r\n";

}  // namespace

bool CsvCellNeedsApostrophe(const char* value, CsvCellKind kind) {
  if (kind == CsvCellKind::kKeptText) {
    return value[0] != '\0';
  }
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

void CsvOutput::Start(const char* header) {
  constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
  Put(kByteOrderMark, sizeof kByteOrderMark - 1);
  Put(header, std::strlen(header));
  Put(kLineEnd, sizeof kLineEnd - 1);
}

void CsvOutput::AddRow(const char* const (&values)[kExportColumns]) {
  char time[kIsoDateTimeSize];
  char date[kIsoDateSize];
  for (int column = 0; column < kExportColumns; ++column) {
    if (column > 0) {
      Put(";", 1);
    }
    const char* value = values[column];
    CalendarTime calendar;
    if (column == kTimeColumn && ReadRecordedTime(value, calendar)) {
      WriteIsoDateTime(calendar, time);
      value = time;
    } else if (column == kInvoiceDateColumn && ReadInvoiceDate(value, calendar)) {
      WriteIsoDate(calendar, date);
      value = date;
    }
    WriteCsvCell(value, kColumnKinds[column],
                 [this](const char* text, std::size_t length) { Put(text, length); });
  }
  Put(kLineEnd, sizeof kLineEnd - 1);
}

bool CsvOutput::Finish() {
  Flush();
  return !failed_;
}

void CsvOutput::Flush() {
  if (used_ > 0 && !failed_) {
    failed_ = !platform::WriteOutputBytes(output_, used_);
  }
  used_ = 0;
}

void CsvOutput::Put(const char* text, std::size_t length) {
  while (length > 0) {
    if (used_ == sizeof output_) {
      Flush();
    }
    const std::size_t piece = length < sizeof output_ - used_ ? length : sizeof output_ - used_;
    std::memcpy(output_ + used_, text, piece);
    used_ += piece;
    text += piece;
    length -= piece;
  }
}

}  // namespace finvsort::history
