// Tests of what only the Windows platform layer does: its existence probe of a file and a drive
// root, and the listing of names that the ANSI code page cannot hold. What both systems promise is
// tested in platform_contract_test.cc; the key wait needs a console and a person.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::platform {
namespace {

using test::BackslashFolder;
using test::ScopedTempDir;
using test::WriteFile;

// POSIX refuses "file/." (see the POSIX tests); Windows takes it for the file.
TEST(PlatformWindows, FolderProbeOfAFileGivesTheFile) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "data.txt", "12345");
  int osError = 0;
  FilePosition size = -1;
  EXPECT_EQ(PathKind::kFile,
            StatPath((BackslashFolder(dir) + "data.txt\\.").c_str(), &osError, &size))
      << "the probe of a name that a file holds";
  EXPECT_EQ(5, size);
}

TEST(PlatformWindows, DriveRootIsAFolder) {
  int osError = 0;
  EXPECT_EQ(PathKind::kFolder, StatPath("C:\\.", &osError));
  EXPECT_EQ(PathKind::kFolder, StatPath("C:\\", &osError));
}

TEST(PlatformWindows, ListingTellsNamesOutsideTheAnsiCodePageApart) {
  ScopedTempDir dir;
  // Made through the wide file names of std::filesystem, as another program would make them.
  const char8_t* const kNames[] = {u8"bank.txt", u8"\u00C5bo.txt", u8"\u8ACB\u6C42\u66F8.txt",
                                   u8"\u0141\u00F3d\u017A.txt"};
  for (const char8_t* name : kNames) {
    WriteFile(dir.path() / std::filesystem::path(name), "x");
  }
  std::vector<std::pair<std::string, bool>> entries;
  FolderListing listing;
  ASSERT_TRUE(listing.Open((BackslashFolder(dir) + "*.txt").c_str()));
  ListingEntry entry;
  while (listing.Next(entry)) {
    entries.emplace_back(entry.name, entry.nameUnrepresentable);
  }
  std::sort(entries.begin(), entries.end());
  // Octal escapes end after three digits: \305 is the letter A with ring, \363 o with acute.
  const std::pair<std::string, bool> kHeldExactly{"\305bo.txt", false};
  if (std::find(entries.begin(), entries.end(), kHeldExactly) == entries.end()) {
    GTEST_SKIP() << "the ANSI code page is not Windows-1252, which the expected names assume";
  }
  // Every name is listed: those that the code page holds as they are, the others flagged and
  // spelt with "?" for each letter that it lacks, never with a look-alike letter.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"???.txt", true},
      {"?\363d?.txt", true},
      {"bank.txt", false},
      kHeldExactly,
  };
  EXPECT_EQ(expected, entries);
}

}  // namespace
}  // namespace finvsort::platform

#endif  // _WIN32
