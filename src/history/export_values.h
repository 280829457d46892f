// The forms the export gives the history's values: the invoice's own texts with their XML
// entities decoded, the invoice date (Finvoice's CCYYMMDD) and the recorded time as calendar
// values, written in ISO form for the CSV and as date cells in the workbook, and a total read as
// a number. Whatever does not have the form expected is left as the text it is.
#pragma once

#include <cstddef>

namespace finvsort::history {

// Writes value (terminated) into out (capacity bytes, terminator included) with the named
// entities (&amp; &lt; &gt; &quot; &apos;) and the character references (&#NNN; &#xHH;) decoded
// into UTF-8. A reference to no character (0, a surrogate, above U+10FFFF), an unknown name or
// an ampersand without its semicolon is kept as it stands. No decoded form is longer than its
// entity, so a capacity of the value's length and its terminator always suffices; a value that
// does not fit is cut at a character.
void DecodeXmlEntities(const char* value, char* out, std::size_t capacity);

struct CalendarTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// An invoice date as Finvoice writes it, eight digits CCYYMMDD of a real day ("20261218").
[[nodiscard]] bool ReadInvoiceDate(const char* value, CalendarTime& date);
// A recorded time as the history keeps it, "2027-01-03T10:09:59Z" (UTC), of a real day.
[[nodiscard]] bool ReadRecordedTime(const char* value, CalendarTime& time);
// A day as the options of the export give it, "2026-12-18", of a real day.
[[nodiscard]] bool ReadIsoDate(const char* value, CalendarTime& date);

inline constexpr std::size_t kIsoDateSize = 11;      // "2026-12-18" and the terminator
inline constexpr std::size_t kIsoDateTimeSize = 20;  // "2027-01-03 10:09:59" and the terminator

void WriteIsoDate(const CalendarTime& date, char (&text)[kIsoDateSize]);
void WriteIsoDateTime(const CalendarTime& time, char (&text)[kIsoDateTimeSize]);

// A plain decimal number: an optional minus, digits, and at most one decimal point or comma
// followed by digits (Finvoice writes its amounts with a comma).
[[nodiscard]] bool IsPlainNumber(const char* value);
// A plain number of at most 15 significant digits as a double (which holds each of them exactly
// as the spreadsheet shows it); false for anything else, which stays text.
[[nodiscard]] bool ReadAmount(const char* value, double& amount);

}  // namespace finvsort::history
