// The export's CSV (semicolons, UTF-8 with a byte order mark, CR LF), which spreadsheet programs
// in Finnish and Swedish locales open directly: its cells, made safe to open, and the buffered
// writing of its rows to the standard output.
#pragma once

#include <cstddef>

#include "history/store.h"

namespace finvsort::history {

// What a column holds. A spreadsheet program takes a cell that begins with = + - or @ for a
// formula, and some pass over a tab or a CR in front of one, so a text cell that begins with any
// of these gets a leading apostrophe, which keeps it text. A number column keeps a plain decimal
// number as it is, a negative total included, and treats any other value as text. A kept-text
// column (the invoice number) always begins with the apostrophe: a spreadsheet program would take
// "000123" for 123, "12345678901234567890" for 1.2E+19 and "1/2" for a date, each by rules of
// its own and of the locale, and the one mark that every program takes for text, and that shows
// what was done, is the apostrophe.
enum class CsvCellKind {
  kText,
  kNumber,
  kKeptText,
};

// Whether the cell of value (terminated UTF-8) begins with the apostrophe; an empty value never.
[[nodiscard]] bool CsvCellNeedsApostrophe(const char* value, CsvCellKind kind);

// The bytes at the start of at that the export shows as one '?': a control byte (below 0x20, or
// DEL), or a C1 control in UTF-8 (U+0080 to U+009F, two bytes); 0 for any other byte. A terminal
// that is shown the export takes them for commands, and a spreadsheet program for line ends.
[[nodiscard]] std::size_t CsvControlLength(const char* at);

// Writes the cell of value through put(const char*, std::size_t): the apostrophe when needed,
// each control as '?', and the whole in double quotes (its quotes doubled) when it holds a
// semicolon or a quote. A null value is an empty cell.
template <typename Put>
void WriteCsvCell(const char* value, CsvCellKind kind, Put&& put) {
  if (value == nullptr) {
    return;
  }
  bool quoted = false;
  for (const char* at = value; *at != '\0' && !quoted; ++at) {
    quoted = *at == ';' || *at == '"';
  }
  if (quoted) {
    put("\"", 1);
  }
  if (CsvCellNeedsApostrophe(value, kind)) {
    put("'", 1);
  }
  const char* plain = value;  // the start of the bytes not yet put that go out as they are
  const char* at = value;
  while (*at != '\0') {
    const std::size_t control = CsvControlLength(at);
    if (control == 0 && *at != '"') {
      ++at;
      continue;
    }
    put(plain, static_cast<std::size_t>(at - plain));
    if (control > 0) {
      put("?", 1);
      at += control;
    } else {
      put("\"\"", 2);
      ++at;
    }
    plain = at;
  }
  put(plain, static_cast<std::size_t>(at - plain));
  if (quoted) {
    put("\"", 1);
  }
}

// The rows of the CSV, collected in one fixed buffer that goes to the standard output whenever
// it is nearly full.
class CsvOutput {
 public:
  // The byte order mark and header (the column names separated by semicolons, UTF-8).
  void Start(const char* header);
  // One row of the export's values (UTF-8; null for none), as they are to be shown.
  void AddRow(const char* const (&values)[kExportColumns]);
  // Writes what is collected; false when the standard output took not all of it.
  [[nodiscard]] bool Finish();

 private:
  void Put(const char* text, std::size_t length);
  void Flush();

  char output_[64 * 1024] = {};
  std::size_t used_ = 0;
  bool failed_ = false;  // the standard output took no more
};

}  // namespace finvsort::history
