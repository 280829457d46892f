// The export as an Excel workbook, written with libxlsxwriter: one sheet, the header row in bold
// and frozen, each column as wide as its longest value. Every cell is a value, never a formula: a
// text stays a text cell whatever it begins with, an invoice number is always text (its leading
// zeros and its digits kept), the times and invoice dates are date cells, the run, position,
// length and total numbers. A value without the form its column expects is a text cell.
#pragma once

#include <cstddef>
#include <memory>

#include "history/store.h"

namespace finvsort::history {

class ExportWorkbook {
 public:
  ExportWorkbook();
  ~ExportWorkbook();
  ExportWorkbook(const ExportWorkbook&) = delete;
  ExportWorkbook& operator=(const ExportWorkbook&) = delete;

  // Starts the workbook for the file at path (as platform::RuntimeFilePath gives it), written at
  // Close, with header (the column names separated by semicolons, UTF-8) as its first row.
  [[nodiscard]] bool Start(const char* path, const char* header);
  // One row of the export's values (UTF-8; null for none), as the CSV shows them.
  [[nodiscard]] bool AddRow(const char* const (&values)[kExportColumns]);
  // Writes the file. Any failure of Start, AddRow or Close gives false here, with the library's
  // text for it in ErrorText.
  [[nodiscard]] bool Close();
  [[nodiscard]] const char* ErrorText() const { return error_; }

 private:
  struct Sheet;  // libxlsxwriter's handles, defined where the library is included
  struct SheetDeleter {
    void operator()(Sheet* sheet) const noexcept;
  };
  std::unique_ptr<Sheet, SheetDeleter> sheet_;
  char error_[128] = {};
};

}  // namespace finvsort::history
