// Tests of the summary's text: numbers, JSON strings from the tool's texts and from paths, and a
// buffer that fills.
#include "run/summary_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace finvsort::run {
namespace {

TEST(SummaryText, NumbersAndJsonStrings) {
  struct Case {
    std::string expected;
    // A lambda that captures nothing converts to this plain function pointer, so each case must
    // build its text from its argument alone.
    void (*build)(SummaryText& text);
    const char* why;
  };
  const Case kCases[] = {
      {"0 -7 9223372036854775807",
       [](SummaryText& t) {
         t.AppendNumber(0).Append(" ").AppendNumber(-7).Append(" ").AppendNumber(
             std::numeric_limits<std::int64_t>::max());
       },
       "numbers"},
      {"-9223372036854775808",
       [](SummaryText& t) { t.AppendNumber(std::numeric_limits<std::int64_t>::min()); },
       "the smallest number"},
      {"\"K\xC3\xA4llfil \\\"a\\\\b\\\" \\u0001\\u007f\"",
       [](SummaryText& t) { t.AppendJsonText("K\xE4llfil \"a\\b\" \x01\x7F"); },
       "a tool text: ISO-8859-1 made UTF-8, the quote, backslash and control bytes escaped"},
      {"\"In\\\\\xC3\xA4.txt\"", [](SummaryText& t) { t.AppendJsonPath("In\\\xC3\xA4.txt"); },
       "a path that is UTF-8 stays so"},
      {"\"In\\\\\xE2\x82\xAC.txt\"", [](SummaryText& t) { t.AppendJsonPath("In\\\xA4.txt"); },
       "a path of other bytes is read as ISO-8859-15"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Must hold the longest expected text and its closing zero, or the overflow check below fails.
    char buffer[128];
    SummaryText text(buffer, sizeof buffer);
    c.build(text);
    // Built from size() rather than up to the first zero byte, so a wrong length fails as well as
    // wrong bytes.
    EXPECT_EQ(std::string(text.c_str(), text.size()), c.expected);
    EXPECT_FALSE(text.Overflowed());
  }
}

TEST(SummaryText, FullBufferDropsTheRestAndSaysSo) {
  // Six bytes leave room for five characters and the closing zero: "Fel " takes four, so of 1234
  // only the 1 fits. A number is cut between its digits, not dropped whole.
  char buffer[6];
  SummaryText text(buffer, sizeof buffer);
  text.Append("Fel ").AppendNumber(1234);
  EXPECT_EQ(std::string(text.c_str()), "Fel 1");
  EXPECT_TRUE(text.Overflowed());
}

TEST(SummaryText, TrimEndRemovesWhatAwaitedAName) {
  char buffer[64];
  SummaryText text(buffer, sizeof buffer);
  text.Append("Filen l\xE4mnas kvar: ");
  // Both the space and the colon before it go; trimming stops at the r of "kvar".
  text.TrimEnd();
  EXPECT_EQ(std::string(text.c_str()), "Filen l\xE4mnas kvar");
}

}  // namespace
}  // namespace finvsort::run
