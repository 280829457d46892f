// Tests of the naming templates: the syntax the check accepts and refuses, and the split into
// element paths with its limits of 100 characters and 11 paths.
#include "config/name_template.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace finvsort::config {
namespace {

// Checks that a naming template passes two stages: a syntax check that leaves the text alone, then
// a split that cuts it into paths inside the caller's buffer. The split reports where each path
// starts, and the paths are read from the buffer at those offsets, so the offsets mean something
// only together with that buffer. The length and count limits belong to the split alone. A text
// can therefore pass the check and still be refused afterwards, and the tests call the two in that
// order.
struct SplitResult {
  ResultCode result;
  std::vector<int> starts;
  std::vector<std::string> paths;
};

SplitResult Split(const std::string& text) {
  // The split writes zeros into its text, so it gets a private copy, ended by the one zero pushed
  // below.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  TemplateParts parts;
  // A count above the limit of 11, so that a split which leaves it unset yields wrong paths
  // instead of passing by luck. The slot bound in the loop keeps such a count from reading past
  // the array.
  parts.count = 99;
  SplitResult split{SplitNameTemplate(buffer.data(), parts), {}, {}};
  for (int i = 0; i < parts.count && i < kTemplatePartSlots; ++i) {
    split.starts.push_back(parts.starts[i]);
    // Reads up to the next zero, so the path comes out right only if the split put a zero straight
    // after it.
    split.paths.emplace_back(buffer.data() + parts.starts[i]);
  }
  return split;
}

// n paths "P1", "P2"... joined by plus signs.
std::string JoinedPaths(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    // The plus sign goes before every path but the first: n = 3 gives "P1+P2+P3". A trailing one
    // would be refused as bad syntax.
    text += (i > 1 ? "+P" : "P") + std::to_string(i);
  }
  return text;
}

TEST(NameTemplate, AcceptsTheSyntax) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
    const char* why;
  };
  const std::string hundred(100, 'x');
  std::vector<std::string> eleven;
  // Must spell the names as JoinedPaths does, since the eleven-path case compares the two.
  for (int i = 1; i <= 11; ++i) {
    eleven.push_back("P" + std::to_string(i));
  }
  const Case kCases[] = {
      {"InvoiceDetails/InvoiceDate", {"InvoiceDetails/InvoiceDate"}, "one path"},
      {"InvoiceDetails\\InvoiceDate", {"InvoiceDetails\\InvoiceDate"}, "the backslash separates"},
      {"A/B\\C", {"A/B\\C"}, "both separators mixed"},
      {"InvoiceDate", {"InvoiceDate"}, "a path of one name"},
      {"SellerPartyDetails/SellerOrganisationName+InvoiceDetails/InvoiceDate",
       {"SellerPartyDetails/SellerOrganisationName", "InvoiceDetails/InvoiceDate"},
       "no blanks needed around the plus sign"},
      {"SellerPartyDetails/SellerOrganisationName\t+  InvoiceDetails/InvoiceDate",
       {"SellerPartyDetails/SellerOrganisationName", "InvoiceDetails/InvoiceDate"},
       "a tab before the plus sign and two blanks after it"},
      {"A +B", {"A", "B"}, "a blank before the plus sign only"},
      {"K\xF6p.nr-1", {"K\xF6p.nr-1"}, "letters above 127 and punctuation are name characters"},
      {JoinedPaths(11), eleven, "eleven paths"},
      {hundred, {hundred}, "a path of exactly 100 characters"},
      {"a/" + std::string(98, 'y'), {"a/" + std::string(98, 'y')}, "100 with the separator"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Starts at a value other than 0 to prove that the check itself sets the 0 expected below.
    int partCount = 5;
    EXPECT_EQ(ResultCode::kOk, CheckNameTemplate(partCount, c.text.c_str()));
    EXPECT_EQ(0, partCount);
    const SplitResult split = Split(c.text);
    EXPECT_EQ(ResultCode::kOk, split.result);
    // Comparing whole vectors covers the number of paths too, and shows that blanks around a plus
    // sign end up in no path.
    EXPECT_EQ(c.paths, split.paths);
  }
}

TEST(NameTemplate, RefusesWhatBreaksTheSyntax) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case kCases[] = {
      {" InvoiceDate", "a blank at the start"},
      {"\tInvoiceDate", "a tab at the start"},
      {"InvoiceDate ", "a blank at the end"},
      {"InvoiceDate\t", "a tab at the end"},
      {"Invoice Details/InvoiceDate", "a blank inside a path"},
      {"/InvoiceDetails/InvoiceDate", "a separator at the start of a path"},
      {"InvoiceDetails/InvoiceDate/", "a separator at the end of a path"},
      {"\\InvoiceDate", "a backslash at the start"},
      {"InvoiceDetails//InvoiceDate", "two separators in a row"},
      {"InvoiceDetails/\\InvoiceDate", "two mixed separators in a row"},
      {"A/ +B", "a separator next to a blank"},
      {"A /B", "a blank next to a separator"},
      {"A/+B", "a separator next to a plus sign"},
      {"A+/B", "a plus sign next to a separator"},
      {"+A", "a plus sign at the start"},
      {"A+", "a plus sign at the end"},
      {"A + ", "a plus sign and a blank at the end"},
      {"A++B", "two plus signs"},
      {"A+ +B", "two plus signs with a blank between"},
      {"A B", "blanks not followed by a plus sign"},
      {"+", "a plus sign alone"},
      {" ", "a blank alone"},
      {"/", "a separator alone"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    int partCount = 5;
    // Copied beforehand, because the case holds just a pointer and would otherwise be compared
    // with itself.
    const std::string before = c.text;
    EXPECT_EQ(ResultCode::kBadParameter, CheckNameTemplate(partCount, c.text));
    // The count is cleared on refusal as well, so the 5 must not survive.
    EXPECT_EQ(0, partCount);
    EXPECT_EQ(before, c.text) << "the check changes nothing";
  }
}

TEST(NameTemplate, SplitRefusesBeyondItsLimits) {
  struct Case {
    std::string text;
    const char* why;
  };
  // The limit of 100 holds for each path by itself: in the last case the first path has one
  // character and the second is still refused.
  const Case kCases[] = {
      {"", "the empty template has no path"},
      {JoinedPaths(12), "twelve paths"},
      {std::string(101, 'x'), "a path of 101 characters"},
      {"A+" + std::string(101, 'x'), "a second path of 101 characters"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    int partCount = 5;
    EXPECT_EQ(ResultCode::kOk, CheckNameTemplate(partCount, c.text.c_str()))
        << "the syntax alone holds no limits";
    EXPECT_EQ(ResultCode::kBadParameter, Split(c.text).result);
  }
}

TEST(NameTemplate, SplitsTheDefaultsInPlace) {
  struct Case {
    const char* text;
    std::vector<int> starts;
    std::vector<std::string> paths;
  };
  // A start is the previous start plus the path length plus 3 for " + ". In the first text the
  // path has 41 characters, so the next starts at 44; in the second, 0 + 39 + 3 = 42 and 42 + 47 +
  // 3 = 92.
  const Case kCases[] = {
      {"SellerPartyDetails/SellerOrganisationName + InvoiceDetails/InvoiceDate",
       {0, 44},
       {"SellerPartyDetails/SellerOrganisationName", "InvoiceDetails/InvoiceDate"}},
      {"BuyerPartyDetails/BuyerOrganisationName + "
       "InvoiceRecipientDetails/InvoiceRecipientAddress + "
       "InvoiceRecipientDetails/InvoiceRecipientIntermediatorAddress",
       {0, 42, 92},
       {"BuyerPartyDetails/BuyerOrganisationName",
        "InvoiceRecipientDetails/InvoiceRecipientAddress",
        "InvoiceRecipientDetails/InvoiceRecipientIntermediatorAddress"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int partCount = 5;
    ASSERT_EQ(ResultCode::kOk, CheckNameTemplate(partCount, c.text));
    char buffer[kTemplateBufferSize] = {};
    // strcpy checks no bounds, so a text added to the table must fit kTemplateBufferSize with its
    // zero.
    std::strcpy(buffer, c.text);
    TemplateParts parts;
    ASSERT_EQ(ResultCode::kOk, SplitNameTemplate(buffer, parts));
    // Fatal on purpose: the loop below indexes the expected lists by this count.
    ASSERT_EQ(static_cast<int>(c.starts.size()), parts.count);
    for (int i = 0; i < parts.count; ++i) {
      EXPECT_EQ(c.starts[static_cast<std::size_t>(i)], parts.starts[i]);
      EXPECT_EQ(c.paths[static_cast<std::size_t>(i)], std::string(buffer + parts.starts[i]));
    }
    // Only the character that ended each path became a zero; the rest between paths stays.
    EXPECT_EQ('\0', buffer[c.paths[0].size()]);
    // In the first text, index 41 is now zero while 42 still holds the plus sign and 43 the blank.
    EXPECT_EQ(' ', buffer[parts.starts[1] - 1]);
    EXPECT_EQ('+', buffer[parts.starts[1] - 2]);
  }
}

}  // namespace
}  // namespace finvsort::config
