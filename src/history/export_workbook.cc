// The workbook through libxlsxwriter in its constant-memory mode: each row goes to a temporary
// file as the next begins, so that a history of any length takes the same memory. The column
// widths, known only at the end, are set then; the library writes them ahead of the rows.
#include "history/export_workbook.h"

#include <xlsxwriter.h>

#include <cstring>

#include "history/csv_export.h"
#include "history/export_values.h"

namespace finvsort::history {
namespace {

enum class CellKind {
  kTime,           // a recorded time: a date cell with its time of day
  kWhole,          // SQLite's integers: a number
  kText,           // a text cell
  kInvoiceNumber,  // always a text cell
  kInvoiceDate,    // CCYYMMDD: a date cell
  kAmount,         // a plain decimal number: a number
};

constexpr CellKind kColumnKinds[kExportColumns] = {
    CellKind::kTime,        CellKind::kWhole,  CellKind::kText, CellKind::kWhole,
    CellKind::kWhole,       CellKind::kText,   CellKind::kText, CellKind::kText,
    CellKind::kText,        CellKind::kText,   CellKind::kText, CellKind::kInvoiceNumber,
    CellKind::kInvoiceDate, CellKind::kAmount,
};

// Column widths in characters: a little room beside the longest value, and a limit that keeps a
// long path from pushing the rest off the screen.
constexpr double kNarrowest = 6;
constexpr double kWidest = 80;
constexpr double kPadding = 2;

// The value with every control shown as '?' (as in the CSV), cut before a letter that does not
// fit.
void CopyShown(const char* value, char (&shown)[1024]) {
  std::size_t used = 0;
  const char* at = value;
  while (*at != '\0') {
    const std::size_t control = CsvControlLength(at);
    const auto lead = static_cast<unsigned char>(*at);
    const std::size_t length = control > 0    ? control
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 1;
    if (used + (control > 0 ? 1 : length) >= sizeof shown ||
        std::memchr(at, '\0', length) != nullptr) {
      break;
    }
    if (control > 0) {
      shown[used++] = '?';
    } else {
      std::memcpy(shown + used, at, length);
      used += length;
    }
    at += length;
  }
  shown[used] = '\0';
}

// The characters of a UTF-8 text: its bytes less the continuation bytes.
std::size_t CharacterCount(const char* text) {
  std::size_t count = 0;
  for (; *text != '\0'; ++text) {
    count += (static_cast<unsigned char>(*text) & 0xC0) != 0x80 ? 1 : 0;
  }
  return count;
}

}  // namespace

struct ExportWorkbook::Sheet {
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* worksheet = nullptr;
  lxw_format* header = nullptr;
  lxw_format* time = nullptr;
  lxw_format* date = nullptr;
  lxw_format* amount = nullptr;
  lxw_row_t row = 0;
  lxw_error failure = LXW_NO_ERROR;  // the first failure
  double widths[kExportColumns] = {};

  void Note(lxw_error result) {
    if (failure == LXW_NO_ERROR) {
      failure = result;
    }
  }
  void Widen(int column, double characters) {
    if (characters > widths[column]) {
      widths[column] = characters;
    }
  }
};

void ExportWorkbook::SheetDeleter::operator()(Sheet* sheet) const noexcept {
  if (sheet->workbook != nullptr) {
    // A workbook given up on still frees its memory and temporary files through its close.
    (void)workbook_close(sheet->workbook);
  }
  delete sheet;
}

ExportWorkbook::ExportWorkbook() = default;
ExportWorkbook::~ExportWorkbook() = default;

bool ExportWorkbook::Start(const char* path, const char* header) {
  sheet_.reset(new Sheet);
  Sheet& s = *sheet_;
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;  // a history of any size fits
  s.workbook = workbook_new_opt(path, &options);
  s.worksheet = s.workbook != nullptr ? workbook_add_worksheet(s.workbook, "Historik") : nullptr;
  if (s.worksheet == nullptr) {
    std::memcpy(error_, "the workbook cannot be made", sizeof "the workbook cannot be made");
    return false;
  }
  s.header = workbook_add_format(s.workbook);
  format_set_bold(s.header);
  s.time = workbook_add_format(s.workbook);
  format_set_num_format(s.time, "yyyy-mm-dd hh:mm:ss");
  s.date = workbook_add_format(s.workbook);
  format_set_num_format(s.date, "yyyy-mm-dd");
  s.amount = workbook_add_format(s.workbook);
  format_set_num_format(s.amount, "#,##0.00");
  worksheet_freeze_panes(s.worksheet, 1, 0);
  // Printed, every column on the width of a landscape page, the header on each page.
  worksheet_set_landscape(s.worksheet);
  worksheet_fit_to_pages(s.worksheet, 1, 0);
  s.Note(worksheet_repeat_rows(s.worksheet, 0, 0));
  char name[128];
  const char* at = header;
  for (int column = 0; column < kExportColumns; ++column) {
    std::size_t length = 0;
    for (; *at != '\0' && *at != ';'; ++at) {
      if (length + 1 < sizeof name) {
        name[length++] = *at;
      }
    }
    name[length] = '\0';
    at += *at == ';' ? 1 : 0;
    s.Note(worksheet_write_string(s.worksheet, 0, static_cast<lxw_col_t>(column), name, s.header));
    s.Widen(column, static_cast<double>(CharacterCount(name)));
  }
  s.row = 1;
  return s.failure == LXW_NO_ERROR;
}

bool ExportWorkbook::AddRow(const char* const (&values)[kExportColumns]) {
  Sheet& s = *sheet_;
  for (int column = 0; column < kExportColumns && s.failure == LXW_NO_ERROR; ++column) {
    const char* value = values[column];
    if (value == nullptr || *value == '\0') {
      continue;
    }
    const auto col = static_cast<lxw_col_t>(column);
    CalendarTime calendar;
    double number = 0;
    const CellKind kind = kColumnKinds[column];
    if ((kind == CellKind::kTime && ReadRecordedTime(value, calendar)) ||
        (kind == CellKind::kInvoiceDate && ReadInvoiceDate(value, calendar))) {
      lxw_datetime when = {calendar.year, calendar.month,  calendar.day,
                           calendar.hour, calendar.minute, static_cast<double>(calendar.second)};
      const bool withTime = kind == CellKind::kTime;
      s.Note(worksheet_write_datetime(s.worksheet, s.row, col, &when, withTime ? s.time : s.date));
      s.Widen(column, withTime ? 19 : 10);
      continue;
    }
    if ((kind == CellKind::kWhole || kind == CellKind::kAmount) && ReadAmount(value, number)) {
      s.Note(worksheet_write_number(s.worksheet, s.row, col, number,
                                    kind == CellKind::kAmount ? s.amount : nullptr));
      s.Widen(column, static_cast<double>(std::strlen(value)));
      continue;
    }
    char shown[1024];
    CopyShown(value, shown);
    s.Note(worksheet_write_string(s.worksheet, s.row, col, shown, nullptr));
    s.Widen(column, static_cast<double>(CharacterCount(shown)));
  }
  ++s.row;
  return s.failure == LXW_NO_ERROR;
}

bool ExportWorkbook::Close() {
  Sheet& s = *sheet_;
  if (s.workbook == nullptr) {
    return false;
  }
  for (int column = 0; column < kExportColumns && s.failure == LXW_NO_ERROR; ++column) {
    double width = s.widths[column] + kPadding;
    width = width < kNarrowest ? kNarrowest : width > kWidest ? kWidest : width;
    const auto col = static_cast<lxw_col_t>(column);
    s.Note(worksheet_set_column(s.worksheet, col, col, width, nullptr));
  }
  const lxw_error closed = workbook_close(s.workbook);
  s.workbook = nullptr;
  s.Note(closed);
  if (s.failure != LXW_NO_ERROR) {
    const char* text = lxw_strerror(s.failure);
    std::size_t length = std::strlen(text);
    length = length < sizeof error_ - 1 ? length : sizeof error_ - 1;
    std::memcpy(error_, text, length);
    error_[length] = '\0';
    return false;
  }
  return true;
}

}  // namespace finvsort::history
