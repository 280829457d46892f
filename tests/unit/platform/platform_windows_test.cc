// Tests of the Windows platform layer: the existence probe, runtime error numbers, text and raw
// files, and the listing with its wildcard rules. The key wait needs a console and a person.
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
using test::ReadFile;
using test::ScopedTempDir;
using test::WriteFile;

std::vector<std::string> ListNames(const std::string& pathWithPattern) {
  std::vector<std::string> names;
  FolderListing listing;
  if (!listing.Open(pathWithPattern.c_str())) {
    return names;
  }
  ListingEntry entry;
  while (listing.Next(entry)) {
    names.emplace_back(entry.name);
  }
  return names;
}

TEST(PlatformWindows, ExistenceProbeOfFolderFileAndMissing) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  WriteFile(dir.path() / "data.txt", "12345");
  struct Case {
    std::string path;
    PathKind kind;
    FilePosition size;
    const char* why;
  };
  const Case kCases[] = {
      {folder + ".", PathKind::kFolder, 0, "the probe Folder\\. names the folder itself"},
      {dir.FolderText() + ".", PathKind::kFolder, 0, "slashes work as well"},
      {folder + "data.txt", PathKind::kFile, 5, "a file with its size"},
      {folder + "data.txt\\.", PathKind::kFile, 5, "the probe of a name that a file holds"},
      {folder + "missing\\.", PathKind::kMissing, 0, "a missing folder"},
      {folder + "missing\\deeper\\.", PathKind::kMissing, 0, "a missing parent"},
      {folder + "da*.txt", PathKind::kMissing, 0, "a wildcard names no entry"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    int osError = 0;
    FilePosition size = -1;
    EXPECT_EQ(c.kind, StatPath(c.path.c_str(), &osError, &size));
    EXPECT_EQ(c.size, size);
    if (c.kind == PathKind::kMissing) {
      EXPECT_EQ(ENOENT, osError);
    }
  }
}

TEST(PlatformWindows, DriveRootIsAFolder) {
  int osError = 0;
  EXPECT_EQ(PathKind::kFolder, StatPath("C:\\.", &osError));
  EXPECT_EQ(PathKind::kFolder, StatPath("C:\\", &osError));
}

TEST(PlatformWindows, FolderAndRemovalErrorsAreRuntimeErrnoValues) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  int osError = 0;
  ASSERT_TRUE(MakeFolder((folder + "Arkiv").c_str(), &osError));
  EXPECT_FALSE(MakeFolder((folder + "Arkiv").c_str(), &osError));
  EXPECT_TRUE(IsAlreadyExists(osError));
  EXPECT_STREQ("File exists", ErrorText(osError));
  EXPECT_FALSE(MakeFolder((folder + "none\\Arkiv").c_str(), &osError));
  EXPECT_EQ(ENOENT, osError);
  EXPECT_STREQ("No such file or directory", ErrorText(osError));
  EXPECT_FALSE(RemoveFile((folder + "none.txt").c_str(), &osError));
  EXPECT_EQ(ENOENT, osError);
}

TEST(PlatformWindows, TextFileEndsLinesWithCrLfAndBinaryKeepsBytes) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  int osError = 0;
  {
    OutputFile text;
    ASSERT_TRUE(text.Create((folder + "t.txt").c_str(), CreateMode::kReplace, ContentMode::kText,
                            &osError));
    ASSERT_TRUE(text.Write("a\nb\n", 4, &osError));
    ASSERT_TRUE(text.Sync(&osError));
    ASSERT_TRUE(text.Close(&osError));
    EXPECT_TRUE(text.Close(&osError));  // a second close does nothing
  }
  EXPECT_EQ("a\r\nb\r\n", ReadFile(dir.path() / "t.txt"));
  {
    OutputFile raw;
    ASSERT_TRUE(
        raw.Create((folder + "r.bin").c_str(), CreateMode::kNew, ContentMode::kBinary, &osError));
    ASSERT_TRUE(raw.Write("a\nb\r\n\x1a", 6, &osError));
    ASSERT_TRUE(raw.Close(&osError));
  }
  EXPECT_EQ(std::string("a\nb\r\n\x1a", 6), ReadFile(dir.path() / "r.bin"));

  OutputFile again;
  EXPECT_FALSE(
      again.Create((folder + "r.bin").c_str(), CreateMode::kNew, ContentMode::kBinary, &osError));
  EXPECT_TRUE(IsAlreadyExists(osError));
  ASSERT_TRUE(again.Create((folder + "r.bin").c_str(), CreateMode::kReplace, ContentMode::kBinary,
                           &osError));
  ASSERT_TRUE(again.Close(&osError));
  EXPECT_EQ("", ReadFile(dir.path() / "r.bin"));
}

TEST(PlatformWindows, InputFileReadsRawBytesAndSeeks) {
  ScopedTempDir dir;
  const std::string path = BackslashFolder(dir) + "source.xml";
  WriteFile(dir.path() / "source.xml", std::string("<a>\r\n\x1a<b>", 9));
  InputFile input;
  int osError = 0;
  ASSERT_TRUE(input.Open(path.c_str(), &osError));
  char buffer[16];
  ASSERT_EQ(9, input.Read(buffer, sizeof buffer, &osError));  // no CR LF folding, no end at ^Z
  EXPECT_EQ(std::string("<a>\r\n\x1a<b>", 9), std::string(buffer, 9));
  EXPECT_EQ(0, input.Read(buffer, sizeof buffer, &osError));
  ASSERT_TRUE(input.Seek(5, &osError));
  ASSERT_EQ(4, input.Read(buffer, sizeof buffer, &osError));
  EXPECT_EQ('\x1a', buffer[0]);

  InputFile moved(std::move(input));
  EXPECT_FALSE(input.IsOpen());
  EXPECT_TRUE(moved.IsOpen());

  InputFile missing;
  EXPECT_FALSE(missing.Open((BackslashFolder(dir) + "none.xml").c_str(), &osError));
  EXPECT_EQ(ENOENT, osError);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(-1, missing.Read(buffer, sizeof buffer, &osError));  // refused, not a crash
  EXPECT_EQ(EBADF, osError);
  EXPECT_FALSE(missing.Seek(0, &osError));
}

TEST(PlatformWindows, ClosedOutputFileRefusesWrites) {
  OutputFile never;
  int osError = 0;
  EXPECT_FALSE(never.Write("x", 1, &osError));
  EXPECT_EQ(EBADF, osError);
  EXPECT_FALSE(never.Sync(&osError));
  EXPECT_TRUE(never.Close(&osError));
}

TEST(PlatformWindows, ProbeFileCannotBeCreatedWhereAFolderHoldsItsName) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  int osError = 0;
  ASSERT_TRUE(MakeFolder((folder + "_T_E_S_T._X_").c_str(), &osError));
  OutputFile probe;
  EXPECT_FALSE(probe.Create((folder + "_T_E_S_T._X_").c_str(), CreateMode::kReplace,
                            ContentMode::kText, &osError));
  EXPECT_EQ(EACCES, osError);
  EXPECT_STREQ("Permission denied", ErrorText(osError));
}

TEST(PlatformWindows, ListingKeepsToTheWildcardRules) {
  ScopedTempDir dir;
  for (const char* name : {"A.XML", "b.xml", "c.xmlx", "README", "ab.txt", "d.txt"}) {
    WriteFile(dir.path() / name, "x");
  }
  const std::string folder = BackslashFolder(dir);
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
    const char* why;
  };
  const Case kCases[] = {
      {"*.xml", {"A.XML", "b.xml"}, "letter case ignored; no match through a short name"},
      {"?.txt", {"d.txt"}, "? is exactly one character"},
      {"*.*",
       {".", "..", "A.XML", "ab.txt", "b.xml", "c.xmlx", "d.txt", "README"},
       "*.* also matches a name without a dot"},
      {"none*", {}, "no match gives no listing"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> names = ListNames(folder + c.pattern);
    std::vector<std::string> expected = c.names;
    // The order is the file system's (NTFS sorts, FAT does not): compare as sets.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
  }
}

TEST(PlatformWindows, ListingReportsFolderBitAndSizeAndGoesOnPastRemoval) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  WriteFile(dir.path() / "one.xml", "1");
  WriteFile(dir.path() / "two.xml", "22");
  WriteFile(dir.path() / "three.xml", "333");
  int osError = 0;
  ASSERT_TRUE(MakeFolder((folder + "Arkiv").c_str(), &osError));

  FolderListing listing;
  ASSERT_TRUE(listing.Open((folder + "*").c_str()));
  std::vector<std::string> files;
  ListingEntry entry;
  bool sawArchive = false;
  while (listing.Next(entry)) {
    const std::string name = entry.name;
    if (entry.isFolder) {
      sawArchive = sawArchive || name == "Arkiv";
      continue;
    }
    EXPECT_EQ(static_cast<FilePosition>(ReadFile(dir.path() / name).size()), entry.size) << name;
    files.push_back(name);
    EXPECT_TRUE(RemoveFile((folder + name).c_str(), &osError)) << name;  // as the archiving does
  }
  listing.Close();
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"one.xml", "three.xml", "two.xml"}), files);
  EXPECT_TRUE(sawArchive);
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

TEST(PlatformWindows, ListingOfMissingFolderGivesFalse) {
  ScopedTempDir dir;
  FolderListing listing;
  EXPECT_FALSE(listing.Open((BackslashFolder(dir) + "none\\*.*").c_str()));
  ListingEntry entry;
  EXPECT_FALSE(listing.Next(entry));
}

}  // namespace
}  // namespace finvsort::platform

#endif  // _WIN32
