// The export's value forms: entities decoded without ever growing, dates only where they are
// real days, and totals as numbers only where the double holds each digit.
#include "history/export_values.h"

#include <gtest/gtest.h>

#include <string>

namespace finvsort::history {
namespace {

// Checks the conversions behind the export's values: text with XML entities, dates and times, and
// amounts. Decoded hands the decoder a buffer of 256 bytes and, by default, all of it as capacity;
// a test of cutting passes less, and more would overrun the buffer. The other tests call the
// readers directly, and a date that was read is written back as text to compare.
std::string Decoded(const char* value, std::size_t capacity = 256) {
  char out[256];
  DecodeXmlEntities(value, out, capacity);
  return out;
}

TEST(ExportValues, DecodesEntitiesAndKeepsWhatIsNone) {
  const struct {
    const char* value;
    const char* decoded;
  } cases[] = {
      {"Kauppa &amp; Co Oy", "Kauppa & Co Oy"},
      {"&lt;b&gt; &quot;x&quot; &apos;y&apos;", "<b> \"x\" 'y'"},
      {"&#228;&#xE4;&#XC4;", "\xC3\xA4\xC3\xA4\xC3\x84"},
      {"&#x20AC; &#128512;", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"&amp;amp;", "&amp;"},  // once: what a decoded ampersand starts is text
      {"&#61;1+1", "=1+1"},
      {"&nbsp; &unknown; & a &amp", "&nbsp; &unknown; & a &amp"},
      {"&#0; &#xD800; &#x110000; &#; &#x; &#12a;", "&#0; &#xD800; &#x110000; &#; &#x; &#12a;"},
      {"&#00000000000000065;", "&#00000000000000065;"},  // longer than any entity decoded
      {"&#0065;", "A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decoded(c.value), c.decoded) << c.value;
  }
}

TEST(ExportValues, DecodingCutsAtACharacterWhenTheSpaceEnds) {
  // The capacity includes the terminator: "ab", a letter of two bytes and the terminator need 5.
  // With 4 the letter is left out, and so is the "c" after it, though that alone would fit.
  EXPECT_EQ(Decoded("ab&#xE4;c", 4), "ab");
  EXPECT_EQ(Decoded("ab&#xE4;c", 5), "ab\xC3\xA4");
  EXPECT_EQ(Decoded("abc", 1), "");
  EXPECT_EQ(Decoded("a\xC3\xA4", 3), "a");
}

TEST(ExportValues, DatesAreRealDaysOnly) {
  const struct {
    const char* value;
    // The reader is part of the case, as the same text can suit one and not another: "2026-12-18"
    // is a date to ReadIsoDate but not to ReadInvoiceDate.
    bool (*read)(const char*, CalendarTime&);
    const char* iso;  // null: not read
  } cases[] = {
      {"20261218", ReadInvoiceDate, "2026-12-18"},
      {"20240229", ReadInvoiceDate, "2024-02-29"},
      {"20260229", ReadInvoiceDate, nullptr},
      {"21000229", ReadInvoiceDate, nullptr},
      {"20000229", ReadInvoiceDate, "2000-02-29"},
      {"20261318", ReadInvoiceDate, nullptr},
      {"20261200", ReadInvoiceDate, nullptr},
      {"2026121", ReadInvoiceDate, nullptr},
      {"202612181", ReadInvoiceDate, nullptr},
      {"2026-12-18", ReadInvoiceDate, nullptr},
      {"2026-12-18", ReadIsoDate, "2026-12-18"},
      {"2026-04-31", ReadIsoDate, nullptr},
      {"2026-12-18 ", ReadIsoDate, nullptr},
      {"20261218", ReadIsoDate, nullptr},
      {"2027-01-03T10:09:59Z", ReadRecordedTime, "2027-01-03"},
      {"2027-01-03T24:00:00Z", ReadRecordedTime, nullptr},
      {"2027-01-03 10:09:59", ReadRecordedTime, nullptr},
  };
  for (const auto& c : cases) {
    CalendarTime time;
    const bool read = c.read(c.value, time);
    EXPECT_EQ(read, c.iso != nullptr) << c.value;
    if (read) {
      char iso[kIsoDateSize];
      WriteIsoDate(time, iso);
      EXPECT_STREQ(iso, c.iso) << c.value;
    }
  }
  // The table compares days only, so the hours, minutes and seconds are checked here.
  CalendarTime time;
  ASSERT_TRUE(ReadRecordedTime("2027-01-03T10:09:59Z", time));
  char text[kIsoDateTimeSize];
  WriteIsoDateTime(time, text);
  EXPECT_STREQ(text, "2027-01-03 10:09:59");
}

TEST(ExportValues, AmountsAreNumbersWhileEveryDigitHolds) {
  const struct {
    const char* value;
    // The limit shows in the digits: 999999999999999 has 15 and is read, while 1234567890123,456
    // has 16 with its decimals and is not.
    bool read;
    double amount;
  } cases[] = {
      {"1234,50", true, 1234.5},
      {"-12.50", true, -12.5},
      {"0,07", true, 0.07},
      {"000123", true, 123},
      {"999999999999999", true, 999999999999999.0},
      {"12345678901234567890", false, 0},
      {"1234567890123,456", false, 0},
      {"+12,50", false, 0},
      {"12,", false, 0},
      {"1 234,50", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    double amount = 0;
    EXPECT_EQ(ReadAmount(c.value, amount), c.read) << c.value;
    if (c.read) {
      // Compared exactly, without a tolerance: "0,07" must give the very double that the literal
      // 0.07 does.
      EXPECT_EQ(amount, c.amount) << c.value;
    }
  }
}

}  // namespace
}  // namespace finvsort::history
