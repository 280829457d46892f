// Tests of folder normalisation and the same-folder comparison.
#include "config/folder_check.h"

#include <gtest/gtest.h>

#include <string>

namespace finvsort::config {
namespace {

// Puts folder texts through an in-place normalisation and a seven-way comparison, both driven by
// tables. Normalising returns the new length, or 0 with the text untouched when it is empty or
// would pass 240 bytes with its separator. The comparison returns the position, counted from 1, of
// the first equal folder, or 0. It expects normalised input, since "In\" and "In" do not match.
TEST(FolderCheck, NormalizeFolderTable) {
  const std::string k239(239, 'a');
  const std::string k240(240, 'a');
  struct Case {
    std::string before;
    int length;
    std::string after;
    const char* why;
  };
  const Case kCases[] = {
      {"Fakturor", 9, "Fakturor\\", "the backslash is appended"},
      {"C:/Data/", 8, "C:/Data/", "a trailing slash is kept"},
      {"C:/Data", 8, "C:/Data\\", "the appended separator is always the backslash"},
      {"", 0, "", "an empty text"},
      {k239, 240, k239 + "\\", "239 bytes become 240"},
      {k240, 0, k240, "240 bytes without a separator are refused, not cut"},
      {k239 + "/", 240, k239 + "/", "240 bytes ending in a separator are accepted"},
      {k240 + "/", 0, k240 + "/", "241 bytes are refused even with a separator"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    char folder[kFolderBufferSize] = {};
    // std::string::copy writes no terminator, so the zeroed array and the byte held back supply
    // it.
    c.before.copy(folder, sizeof folder - 1);
    EXPECT_EQ(c.length, NormalizeFolder(folder));
    EXPECT_EQ(c.after, folder);
    // A refused text stays unnormalised, so repeating the call is checked for accepted ones.
    if (c.length > 0) {
      EXPECT_EQ(c.length, NormalizeFolder(folder)) << "a second normalisation changes nothing";
      EXPECT_EQ(c.after, folder);
    }
  }
}

TEST(FolderCheck, FindDuplicateFolderTable) {
  struct Case {
    const char* folder;
    const char* other;
    bool same;
    const char* why;
  };
  const Case kCases[] = {
      {"In\\", "IN\\", true, "ASCII letter case does not count"},
      {"\xC4renden\\", "\xE4renden\\", false, "letters above 127 must match exactly"},
      {"In\\", "In/", false, "backslash and slash differ"},
      {"In\\", "In", false, "a folder still without its separator cannot match yet"},
      {"In\\", ".\\In\\", false, "relative forms are not resolved"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // The folder under test is the third argument, hence 3 on a match. The null before it must be
    // passed over yet still take up position 2.
    EXPECT_EQ(c.same ? 3 : 0,
              FindDuplicateFolder(c.folder, {"a\\", nullptr, c.other, "b\\", "c\\", "d\\", "e\\"}));
  }
  EXPECT_EQ(0, FindDuplicateFolder(nullptr, {"a\\", "a\\", "a\\", "a\\", "a\\", "a\\", "a\\"}));
  EXPECT_EQ(2, FindDuplicateFolder("a\\", {"b\\", "A\\", "a\\", "a\\", "a\\", "a\\", "a\\"}))
      << "the first match in argument order";
}

}  // namespace
}  // namespace finvsort::config
