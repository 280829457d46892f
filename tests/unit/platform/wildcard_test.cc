// Tests of the Windows wildcard rules, the NTFS name order and the tool's reserved names.
#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace finvsort::platform {
namespace {

// Each row goes through MatchWildcard once. Only ASCII letters are folded: "\xE4*" rejects
// "\xC4.txt", although these are the two cases of one letter in ISO-8859-1.
TEST(Wildcard, MatchesByWindowsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
    const char* why;
  };
  // A hex escape takes in every hex digit that follows it, so a new row with a byte above 127
  // needs a character such as "." or "*" after the escape, or a split literal.
  const Case kCases[] = {
      {"*", "README", true, "* matches a name without a dot"},
      {"*", "a.xml", true, "* matches a name with a dot"},
      {"*.*", "README", true, "*.* also matches a name without a dot"},
      {"*.*", "a.b.c", true, "*.* matches a name with dots"},
      {"*.xml", "A.XML", true, "ASCII letter case ignored"},
      {"FAKTURA*.XML", "faktura_1.xml", true, "case ignored in the pattern too"},
      {"*.xml", "a.xml.bak", false, "the extension must end the name"},
      {"*.xml", "a.xmlx", false, "no extra byte after the extension"},
      {"*.xml", ".xml", true, "* matches an empty run"},
      {"?.xml", "a.xml", true, "? is one character"},
      {"?.xml", "ab.xml", false, "? is exactly one character"},
      {"?.xml", ".xml", false, "? never matches nothing"},
      {"faktura.*", "faktura", true, "a trailing .* may match nothing"},
      {"faktura.*", "faktura.xml", true, "a trailing .* matches an extension"},
      {"faktura.*", "fakturaX", false, "only the whole .* may vanish"},
      {"a*b*c", "aXbYbZc", true, "backtracking over several stars"},
      {"a*b*c", "aXbYbZ", false, "backtracking that fails"},
      {"\xE4*", "\xE4.txt", true, "a byte above 127 equals itself"},
      {"\xE4*", "\xC4.txt", false, "bytes above 127 are not case folded"},
      {"*\x84", "a\x94", false, "bytes above 127 are compared exactly"},
      {"", "", true, "an empty pattern matches an empty name"},
      {"", "a", false, "an empty pattern matches nothing else"},
      {"*", "", true, "* matches an empty name"},
      {"?", "", false, "? needs a character"},
      {"[ab]", "a", false, "brackets are no wildcard"},
      {"[ab]", "[AB]", true, "brackets are plain bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.match, MatchWildcard(c.pattern, c.name)) << c.pattern << " vs " << c.name;
  }
}

// The name holds no "b", so the first match can fail only after the stars have been tried against
// 5000 bytes. With "b" added the same pattern must match, which keeps a matcher that gives up
// early from passing.
TEST(Wildcard, ManyStarsStayFast) {
  // A matcher that recurses on every star would take exponential time here.
  const std::string pattern = std::string(30, '*') + "b";
  const std::string name(5000, 'a');
  EXPECT_FALSE(MatchWildcard(pattern, name));
  EXPECT_TRUE(MatchWildcard(pattern, name + "b"));
}

// Brings any comparison result down to -1, 0 or 1, since only its sign is compared: 7 gives 1 - 0
// = 1, and -7 gives 0 - 1 = -1.
int Sign(int value) {
  return (value > 0) - (value < 0);
}

// The rows fix three steps in this order: bytes folded to upper case and compared as unsigned,
// then length, then the raw bytes. "A.xml" and "a" agree over the first byte once folded, so
// length decides and the raw "A" < "a" is not reached.
TEST(Wildcard, OrdersNamesAsNtfs) {
  struct Case {
    const char* a;
    const char* b;
    int order;
    const char* why;
  };
  // The underscore rows tell the direction of folding: "z" (0x7A) becomes "Z" (0x5A), below "_"
  // (0x5F), whereas folding to lower case would put both letters after it.
  const Case kCases[] = {
      {"A", "b", -1, "letters compare regardless of case"},
      {"b", "A", 1, "letters compare regardless of case, reversed"},
      {"Z", "_", -1, "underscore (0x5F) sorts after upper-case letters"},
      {"z", "_", -1, "and after lower-case letters, compared as upper case"},
      {"A", "a", -1, "a case tie is broken by the raw bytes"},
      {"a", "a", 0, "equal names"},
      {"a", "a.xml", -1, "a prefix sorts first"},
      {"A.xml", "a", 1, "length beats the case tie-break"},
      {"\x84", "Z", 1, "bytes above 127 compare as unsigned"},
      {"", "a", -1, "the empty name sorts first"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.order, Sign(CompareNamesAsListed(c.a, c.b)));
    // The swapped call must give the opposite sign, as a sort needs; for equal names both are 0.
    EXPECT_EQ(-c.order, Sign(CompareNamesAsListed(c.b, c.a)));
  }
}

// Slash and backslash both separate, and the later one wins whichever it is. A path that ends in a
// separator must give an empty string, not null, which EXPECT_STREQ tells apart.
TEST(Wildcard, PatternStartsAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* pattern;
    const char* why;
  };
  const Case kCases[] = {
      {"In\\*.txt", "*.txt", "after a backslash"},
      {"C:/Data\\In/a?.xml", "a?.xml", "after the last of mixed separators"},
      {"*.*", "*.*", "no folder: the whole path"},
      {"In\\", "", "a folder alone leaves an empty pattern"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_STREQ(c.pattern, PatternStart(c.path));
  }
}

// The prefix counts only at the start of the name, with its closing hyphen and in lower case,
// unlike MatchWildcard, which ignores ASCII case.
TEST(Wildcard, ReservedPrefixOfTheToolsOwnNames) {
  EXPECT_TRUE(HasReservedPrefix("~finvsort-lock"));
  EXPECT_TRUE(HasReservedPrefix("~finvsort-"));
  EXPECT_FALSE(HasReservedPrefix("~finvsort"));
  EXPECT_FALSE(HasReservedPrefix("~FINVSORT-lock")) << "the tool's own names are spelt one way";
  EXPECT_FALSE(HasReservedPrefix("a~finvsort-"));
  EXPECT_FALSE(HasReservedPrefix(""));
}

}  // namespace
}  // namespace finvsort::platform
