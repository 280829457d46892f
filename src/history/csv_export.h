// finvsort --history: the messages of the delivery history that the parameter file of the current
// folder names, newest first, as CSV on the standard output (semicolons, UTF-8 with a byte order
// mark, CR LF), which spreadsheet programs in Finnish and Swedish locales open directly.
#pragma once

#include <cstddef>

namespace finvsort::history {

// Writes the export and gives the exit status: 0; 3 without HistoryFile, before any history
// exists, with a faulty parameter file or a history of a newer program; 7 when the history cannot
// be read or the output written. The reports go to the console alone: the last run's log stays.
int ExportHistory();

// What a column holds. A spreadsheet program takes a cell that begins with = + - or @ for a
// formula, and some pass over a tab or a CR in front of one, so a text cell that begins with any
// of these gets a leading apostrophe, which keeps it text. A number column keeps a plain decimal
// number as it is, a negative total included, and treats any other value as text.
enum class CsvCellKind {
  kText,
  kNumber,
};

// Whether the cell of value (terminated UTF-8) begins with the apostrophe.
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

}  // namespace finvsort::history
