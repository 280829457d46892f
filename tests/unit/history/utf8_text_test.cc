// The text rule of the history: valid UTF-8 is kept, anything else is read as ISO-8859-15 (or, for
// the run log's lines, ISO-8859-1); and the way back for a name shown in a report line.
#include "history/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace finvsort::history {
namespace {

struct ToUtf8Case {
  const char* name;
  std::string input;
  SingleByteSet set;
  std::string expected;
};

TEST(Utf8Text, StoresValidUtf8AsItIsAndOtherBytesInTheirSingleByteSet) {
  const ToUtf8Case cases[] = {
      {"ascii", "Oy Ab 100231", SingleByteSet::kLatin9, "Oy Ab 100231"},
      {"utf-8 under a latin-9 label", "F\xC3\xB6retag", SingleByteSet::kLatin9, "F\xC3\xB6retag"},
      {"latin-9 letters", "F\xF6retag \xC5", SingleByteSet::kLatin9, "F\xC3\xB6retag \xC3\x85"},
      {"latin-9 euro sign", "100 \xA4", SingleByteSet::kLatin9, "100 \xE2\x82\xAC"},
      {"latin-1 currency sign", "100 \xA4", SingleByteSet::kLatin1, "100 \xC2\xA4"},
      {"overlong form is not utf-8", "\xC0\xAF", SingleByteSet::kLatin1, "\xC3\x80\xC2\xAF"},
      {"surrogate is not utf-8", "\xED\xA0\x80", SingleByteSet::kLatin1,
       "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"cut sequence is not utf-8", "ab\xC3", SingleByteSet::kLatin1, "ab\xC3\x83"},
      {"empty", "", SingleByteSet::kLatin9, ""},
  };
  for (const ToUtf8Case& c : cases) {
    char out[64];
    const std::size_t length = ToUtf8(c.input.data(), c.input.size(), c.set, out, sizeof out);
    EXPECT_EQ(std::string(out, length), c.expected) << c.name;
    EXPECT_EQ(out[length], '\0') << c.name;
  }
}

TEST(Utf8Text, NeverCutsACharacterInTwo) {
  // Four bytes of room: three and the terminator. The two-byte letter after "ab" does not fit.
  char out[4];
  EXPECT_EQ(ToUtf8("ab\xF6", 3, SingleByteSet::kLatin9, out, sizeof out), 2U);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(ToUtf8("ab\xC3\xB6", 4, SingleByteSet::kLatin9, out, sizeof out), 2U);
  EXPECT_STREQ(out, "ab");
}

TEST(Utf8Text, StoredTextIsNullForNothing) {
  char out[16];
  EXPECT_EQ(StoredText(nullptr, out, sizeof out), nullptr);
  EXPECT_EQ(StoredText("", out, sizeof out), nullptr);
  EXPECT_STREQ(StoredText("x\xE4", out, sizeof out), "x\xC3\xA4");
}

TEST(Utf8Text, NamesGoBackToTheBytesTheToolSpeltThemIn) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"Fakturor\\F\xC3\xB6retag.xml", "Fakturor\\F\xF6retag.xml"},
      {"\xE2\x82\xAC.xml", "\xA4.xml"},
      {"\xC2\xA4.xml", "\xC2\xA4.xml"},          // the currency sign has no ISO-8859-15 byte
      {"\xE6\x97\xA5.xml", "\xE6\x97\xA5.xml"},  // nor has a CJK letter: kept as UTF-8
      {"plain.xml", "plain.xml"},
  };
  for (const auto& c : cases) {
    char out[64];
    FromUtf8ToLatin9(c.stored, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << c.stored;
  }
}

}  // namespace
}  // namespace finvsort::history
