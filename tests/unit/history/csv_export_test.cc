// The export's cells: what a spreadsheet program would take for a formula gets an apostrophe in
// text columns, a plain number stays a number in number columns, control bytes show as '?', and
// the quoting stays correct around all of it.
#include "history/csv_export.h"

#include <gtest/gtest.h>

#include <string>

namespace finvsort::history {
namespace {

// Joins the pieces the writer hands out, as one cell may come in several. Each piece is taken by
// its length, not up to a terminating zero.
std::string Cell(const char* value, CsvCellKind kind) {
  std::string cell;
  WriteCsvCell(value, kind,
               [&cell](const char* text, std::size_t length) { cell.append(text, length); });
  return cell;
}

TEST(CsvCell, NeutralisesFormulasKeepsNumbersAndShowsControlBytes) {
  // The kind decides when the apostrophe comes: text gets it for a risky first character, a number
  // for such a start unless the whole value is a plain negative number, and kept text whenever it
  // is not empty. So "-12,50" stays as it is in a number column but becomes "'-12,50" in a text
  // column.
  constexpr CsvCellKind kText = CsvCellKind::kText;
  constexpr CsvCellKind kNumber = CsvCellKind::kNumber;
  constexpr CsvCellKind kKept = CsvCellKind::kKeptText;
  // The apostrophe is judged by the original first byte, before control bytes are replaced: "\t=1"
  // gives "'?=1", though '?' alone would need none. Quoting comes outermost, so "=1;2" as text
  // would have its apostrophe inside the quotes. The bytes C2 9B are one control character and
  // give a single '?', while C2 A4 is a printable one and stays.
  const struct {
    const char* name;
    const char* value;
    CsvCellKind kind;
    const char* cell;
  } cases[] = {
      {"plain text", "Oy F\xC3\xB6retag Ab", kText, "Oy F\xC3\xB6retag Ab"},
      {"equals", "=HYPERLINK(\"http://x\")", kText, "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"plus", "+SUM(1;2)", kText, "\"'+SUM(1;2)\""},
      {"at", "@SUM(1)", kText, "'@SUM(1)"},
      {"minus before a word", "-Oy", kText, "'-Oy"},
      {"invoice number that looks negative", "-5", kText, "'-5"},
      {"tab first", "\t=1", kText, "'?=1"},
      {"CR first", "\r=1", kText, "'?=1"},
      {"sign later in the text", "Oy =A+B-C@D", kText, "Oy =A+B-C@D"},
      {"blank first", " =1", kText, " =1"},
      {"negative total", "-12.50", kNumber, "-12.50"},
      {"negative total with a comma", "-12,50", kNumber, "-12,50"},
      {"whole number", "1234", kNumber, "1234"},
      {"negative whole number", "-7", kNumber, "-7"},
      {"total with a plus", "+12,50", kNumber, "'+12,50"},
      {"total that is a formula", "=1+1", kNumber, "'=1+1"},
      {"total that is a minus and a word", "-A1", kNumber, "'-A1"},
      {"minus alone", "-", kNumber, "'-"},
      {"minus with a bare decimal point", "-12.", kNumber, "'-12."},
      {"minus with two decimal points", "-1.2.3", kNumber, "'-1.2.3"},
      {"a number in a text column", "-12,50", kText, "'-12,50"},
      {"escape sequence", "Oy\x1B[31mAb", kText, "Oy?[31mAb"},
      {"delete", "a\x7F", kText, "a?"},
      {"line ends", "a\r\nb\n", kText, "a??b?"},
      {"C1 control in UTF-8", "a\xC2\x9B[31m", kText, "a?[31m"},
      {"letter after C2 kept", "\xC2\xA4", kText, "\xC2\xA4"},
      {"semicolon quoted", "12;3", kText, "\"12;3\""},
      {"quotes doubled", "Oy \"Bolag\" Ab", kText, "\"Oy \"\"Bolag\"\" Ab\""},
      {"escape inside quotes", "\x1B\";", kText, "\"?\"\";\""},
      {"empty", "", kText, ""},
      {"invoice number with leading zeros", "000123", kKept, "'000123"},
      {"invoice number of many digits", "12345678901234567890", kKept, "'12345678901234567890"},
      {"invoice number like a date", "1/2", kKept, "'1/2"},
      {"invoice number like a formula", "=1+1", kKept, "'=1+1"},
      {"invoice number with a semicolon", "12;3", kKept, "\"'12;3\""},
      {"no invoice number", "", kKept, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cell(c.value, c.kind), c.cell) << c.name;
  }
}

// A null value must give the same cell as an empty text: no apostrophe, no quotes and no read
// through the pointer.
TEST(CsvCell, NullIsAnEmptyCell) {
  EXPECT_EQ(Cell(nullptr, CsvCellKind::kText), "");
  EXPECT_EQ(Cell(nullptr, CsvCellKind::kNumber), "");
}

}  // namespace
}  // namespace finvsort::history
