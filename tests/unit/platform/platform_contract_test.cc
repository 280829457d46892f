// Tests of what platform.h promises on every system, compiled into both builds: the status query,
// folders, files, the listing with its wildcard rules, the delivery primitives, and the moves of
// the classes that own a handle. What only one system does is tested in its own file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "unit/platform/listing_names.h"

namespace finvsort::platform {
namespace {

namespace fs = std::filesystem;
using test::BackslashFolder;
using test::ReadFile;
using test::ScopedTempDir;
using test::WriteFile;

// The two things platform.h leaves to each system: the line end of a text file, and the error of
// a folder met where a file is opened or created.
#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
// The Windows runtime reports a folder opened as a file as a denied access, so there this error
// alone does not tell a folder from a protected file.
constexpr int kFolderAsFileError = EACCES;
constexpr char kFolderAsFileErrorText[] = "Permission denied";
#else
constexpr char kLineEnd[] = "\n";
// The POSIX error for opening a folder for writing.
constexpr int kFolderAsFileError = EISDIR;
constexpr char kFolderAsFileErrorText[] = "Is a directory";
#endif

// Every entry of a folder, by name.
std::string Names(const fs::path& folder) {
  // Each name is followed by ";", so "m.xml;" means exactly one entry and an empty text an empty
  // folder. The iterator leaves out "." and ".." and gives no fixed order, so a comparison with
  // this text suits folders of at most one entry.
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names += entry.path().filename().string() + ";";
  }
  return names;
}

// ---- Status, folders and removal ----

TEST(PlatformContract, StatPathTellsKindAndSize) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "a.xml", "12345");
  fs::create_directory(dir.path() / "sub");
  WriteFile(dir.path() / "sub" / "b.txt", "xy");
  const std::string folder = dir.FolderText();
  const std::string backslashed = BackslashFolder(dir);
  struct Case {
    std::string path;
    PathKind kind;
    FilePosition size;
    const char* why;
  };
  const Case kCases[] = {
      {folder + "a.xml", PathKind::kFile, 5, "a file gives its size"},
      {backslashed + "a.xml", PathKind::kFile, 5, "backslashes work as well"},
      {folder + "sub", PathKind::kFolder, 0, "a folder gives size 0"},
      {folder + "sub/.", PathKind::kFolder, 0, "folder followed by . is the folder"},
      {backslashed + ".", PathKind::kFolder, 0, "the probe Folder\\. names the folder itself"},
      {folder + ".", PathKind::kFolder, 0, "the probe with a slash"},
      {backslashed + "sub\\b.txt", PathKind::kFile, 2, "backslashes separate folders"},
      {folder + "missing", PathKind::kMissing, 0, "a missing entry gives size 0"},
      {backslashed + "missing\\.", PathKind::kMissing, 0, "a missing folder"},
      {backslashed + "missing\\deeper\\.", PathKind::kMissing, 0, "a missing parent"},
      {backslashed + "a*.xml", PathKind::kMissing, 0, "a wildcard names no entry"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    int osError = 0;
    // Starts at a value no entry can have. The expected 0 for folders and missing entries
    // therefore proves that StatPath wrote the size and did not just leave it alone.
    FilePosition size = -1;
    EXPECT_EQ(c.kind, StatPath(c.path.c_str(), &osError, &size));
    EXPECT_EQ(c.size, size);
    // The error is looked at only for missing entries. Both systems must give the same number and
    // the same English text, whether the entry itself or a parent is missing.
    if (c.kind == PathKind::kMissing) {
      EXPECT_EQ(ENOENT, osError);
      EXPECT_TRUE(IsMissing(osError));
      EXPECT_STREQ("No such file or directory", ErrorText(osError));
    }
  }
  int osError = 0;
  EXPECT_EQ(PathKind::kMissing, StatPath((folder + "missing").c_str(), &osError))
      << "the size is optional";
  EXPECT_EQ(ENOENT, osError);
}

TEST(PlatformContract, MakeFolderCreatesOneLevel) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  int osError = 0;
  ASSERT_TRUE(MakeFolder((folder + "in").c_str(), &osError));
  ASSERT_TRUE(MakeFolder((folder + "in\\arkiv").c_str(), &osError));
  EXPECT_TRUE(fs::is_directory(dir.path() / "in" / "arkiv"));
  // Making a folder that is there already is a failure, but one of its own kind, so a caller can
  // tell it from a real one with IsAlreadyExists.
  EXPECT_FALSE(MakeFolder((folder + "in\\arkiv").c_str(), &osError));
  EXPECT_TRUE(IsAlreadyExists(osError));
  EXPECT_STREQ("File exists", ErrorText(osError));
  // Here "x" is missing, so the error is that of a missing parent and must not pass for an
  // existing folder.
  EXPECT_FALSE(MakeFolder((folder + "x\\y").c_str(), &osError)) << "parents are not made";
  EXPECT_EQ(ENOENT, osError);
  EXPECT_FALSE(IsAlreadyExists(osError));
  EXPECT_STREQ("No such file or directory", ErrorText(osError));
}

TEST(PlatformContract, RemoveFileRemovesOnce) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "sub");
  WriteFile(dir.path() / "sub" / "a.txt", "x");
  const std::string path = BackslashFolder(dir) + "sub\\a.txt";
  int osError = 0;
  ASSERT_TRUE(RemoveFile(path.c_str(), &osError));
  EXPECT_FALSE(fs::exists(dir.path() / "sub" / "a.txt"));
  // The second removal reports the missing file instead of counting an absent file as success.
  EXPECT_FALSE(RemoveFile(path.c_str(), &osError));
  EXPECT_EQ(ENOENT, osError);
}

// ---- Files ----

TEST(PlatformContract, OutputFileCreateModes) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  const std::string path = dir.FolderText() + "out.xml";
  WriteFile(path, "old content");
  int osError = 0;
  // One object serves all the creations below. Each file is closed before the next Create, and the
  // refused Create at the start must leave the object closed and fit for use.
  OutputFile file;
  EXPECT_FALSE(file.Create(path.c_str(), CreateMode::kNew, ContentMode::kBinary, &osError));
  EXPECT_TRUE(IsAlreadyExists(osError));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ("old content", ReadFile(path)) << "a refused kNew leaves the file as it was";

  // Nothing is written before the close, so the empty file that follows is the work of kReplace
  // alone.
  ASSERT_TRUE(file.Create(path.c_str(), CreateMode::kReplace, ContentMode::kBinary, &osError));
  ASSERT_TRUE(file.Close(&osError));
  EXPECT_EQ("", ReadFile(path)) << "kReplace empties";

  ASSERT_TRUE(file.Create(path.c_str(), CreateMode::kReplace, ContentMode::kText, &osError));
  // The length counts the bytes handed in, not those stored: these 4 become 6 on Windows, where
  // each line feed gains a carriage return.
  ASSERT_TRUE(file.Write("a\nb\n", 4, &osError));
  ASSERT_TRUE(file.Sync(&osError));
  EXPECT_TRUE(file.Close(&osError));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close(&osError)) << "a second close does nothing";
  EXPECT_EQ(std::string("a") + kLineEnd + "b" + kLineEnd, ReadFile(path))
      << "text mode ends each line with the system's line end";

  ASSERT_TRUE(
      file.Create((folder + "r.bin").c_str(), CreateMode::kNew, ContentMode::kBinary, &osError));
  // Six bytes: a, LF, b, CR, LF and Ctrl-Z. Text mode on Windows would add a carriage return
  // before each LF and may treat Ctrl-Z as the end of the text, so all of them have to come back
  // unchanged.
  ASSERT_TRUE(file.Write("a\nb\r\n\x1a", 6, &osError));
  ASSERT_TRUE(file.Close(&osError));
  EXPECT_EQ(std::string("a\nb\r\n\x1a", 6), ReadFile(dir.path() / "r.bin"))
      << "binary mode keeps every byte";
}

TEST(PlatformContract, ClosedOutputFileRefusesWrites) {
  OutputFile never;
  int osError = 0;
  EXPECT_FALSE(never.Write("x", 1, &osError));
  EXPECT_EQ(EBADF, osError);
  // Cleared so that the EBADF below must come from Sync and cannot be left over from the refused
  // Write.
  osError = 0;
  EXPECT_FALSE(never.Sync(&osError));
  EXPECT_EQ(EBADF, osError);
  // Closing a file that was never opened succeeds, so a caller may close on every way out without
  // asking first.
  EXPECT_TRUE(never.Close(&osError));
}

TEST(PlatformContract, OutputFileCannotBeCreatedWhereAFolderHoldsItsName) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  int osError = 0;
  ASSERT_TRUE(MakeFolder((folder + "_T_E_S_T._X_").c_str(), &osError));
  OutputFile probe;
  // kReplace may empty a file that stands at the name, but a folder there has to make the call
  // fail and stay as it is.
  EXPECT_FALSE(probe.Create((folder + "_T_E_S_T._X_").c_str(), CreateMode::kReplace,
                            ContentMode::kText, &osError));
  EXPECT_EQ(kFolderAsFileError, osError);
  EXPECT_STREQ(kFolderAsFileErrorText, ErrorText(osError));
  EXPECT_TRUE(fs::is_directory(dir.path() / "_T_E_S_T._X_"));
}

TEST(PlatformContract, CreateFreshRemovesALeftoverAndRefusesAFolder) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  WriteFile(dir.path() / "_T_E_S_T._X_", "left behind");
  OutputFile probe;
  int osError = 0;
  // The leftover has 11 bytes and the new text 2, or 3 with the Windows line end. If the old file
  // were merely written over from its start, its tail would show in the comparison below.
  ASSERT_TRUE(probe.CreateFresh((folder + "_T_E_S_T._X_").c_str(), ContentMode::kText, &osError));
  ASSERT_TRUE(probe.Write("a\n", 2, &osError));
  ASSERT_TRUE(probe.Close(&osError));
  EXPECT_EQ(std::string("a") + kLineEnd, ReadFile(dir.path() / "_T_E_S_T._X_"))
      << "a new text file";

  fs::create_directory(dir.path() / "held");
  // The folder is empty, so a removal call that also takes empty folders would succeed here.
  // CreateFresh must clear away files only.
  EXPECT_FALSE(probe.CreateFresh((folder + "held").c_str(), ContentMode::kText, &osError));
  EXPECT_EQ(kFolderAsFileError, osError);
  EXPECT_TRUE(fs::is_directory(dir.path() / "held"));
}

TEST(PlatformContract, CreateByReplacingMovesTheNewFileOverTheOld) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  const std::string log = folder + "Log.txt";
  const std::string temporary = folder + "~finvsort-log";
  WriteFile(dir.path() / "Log.txt", "old\n");
  OutputFile file;
  int osError = 0;
  // The temporary name lies in the log's own folder, so the move is a rename within one file
  // system. When the call returns, the new file already bears the log's name and the object is
  // open on it.
  ASSERT_TRUE(file.CreateByReplacing(log.c_str(), temporary.c_str(), ContentMode::kText, &osError));
  ASSERT_TRUE(file.Write("new\n", 4, &osError)) << "written through the moved file";
  ASSERT_TRUE(file.Close(&osError));
  EXPECT_EQ(std::string("new") + kLineEnd, ReadFile(dir.path() / "Log.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "~finvsort-log"));

  fs::create_directory(dir.path() / "held");
  // The temporary file may have been made by the time the move fails. The failing call has to
  // clear it away itself, as the last check of this test shows.
  EXPECT_FALSE(file.CreateByReplacing((folder + "held").c_str(), temporary.c_str(),
                                      ContentMode::kText, &osError));
  EXPECT_EQ(kFolderAsFileError, osError);
  EXPECT_TRUE(fs::is_directory(dir.path() / "held")) << "a folder stays";
  EXPECT_FALSE(fs::exists(dir.path() / "~finvsort-log"));
}

TEST(PlatformContract, CreateByReplacingKeepsAWriteProtectedLog) {
  ScopedTempDir dir;
  const fs::path log = dir.path() / "Log.txt";
  WriteFile(log, "old\n");
  fs::permissions(log, fs::perms::owner_read);  // the read-only attribute on Windows
#ifndef _WIN32
  // On POSIX the protection is what this process may not open for writing, and root may open
  // anything; on Windows the attribute keeps the log from every process alike.
  if (std::ofstream(log, std::ios::app).is_open()) {
    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
    GTEST_SKIP() << "this process may write a write-protected file (root, say); the end-to-end "
                    "tests cover this as another user";
  }
#endif
  OutputFile file;
  int osError = 0;
  // On POSIX a rename over a file asks for write permission on the folder, not on the file, so a
  // bare rename would replace this log. The refusal needs a look at the log itself.
  EXPECT_FALSE(file.CreateByReplacing((BackslashFolder(dir) + "Log.txt").c_str(),
                                      (BackslashFolder(dir) + "~finvsort-log").c_str(),
                                      ContentMode::kText, &osError));
  EXPECT_EQ(EACCES, osError);
  EXPECT_FALSE(fs::exists(dir.path() / "~finvsort-log"));
  // Write permission comes back before the test ends, because Windows does not delete a file with
  // the read-only attribute and the temporary folder has to go.
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ("old\n", ReadFile(log));
}

TEST(PlatformContract, InputFileReadsRawBytesSeeksAndEnds) {
  ScopedTempDir dir;
  // The length is given because it counts every byte: "<a>", CR, LF, Ctrl-Z and "<b>" make 9. The
  // hex escape ends at "<", which is no hex digit; a letter from a to f there would be taken into
  // it.
  WriteFile(dir.path() / "in.xml", std::string("<a>\r\n\x1a<b>", 9));
  int osError = 0;
  InputFile file;
  char buffer[16] = {};
  EXPECT_FALSE(file.Open((dir.FolderText() + "missing").c_str(), &osError));
  EXPECT_EQ(ENOENT, osError);
  EXPECT_FALSE(file.IsOpen());
  // An unopened file gives -1 and an error, which keeps it apart from the 0 that means the end of
  // the file.
  EXPECT_EQ(-1, file.Read(buffer, sizeof buffer, &osError)) << "refused, not a crash";
  EXPECT_EQ(EBADF, osError);
  EXPECT_FALSE(file.Seek(0, &osError));

  ASSERT_TRUE(file.Open((BackslashFolder(dir) + "in.xml").c_str(), &osError));
  // Four bytes end the read between CR and LF. The next read has to begin with the LF, so a line
  // end split over two reads is not folded either.
  EXPECT_EQ(4, file.Read(buffer, 4, &osError));
  EXPECT_EQ("<a>\r", std::string(buffer, 4));
  ASSERT_EQ(5, file.Read(buffer, sizeof buffer, &osError)) << "no CR LF folding, no end at ^Z";
  EXPECT_EQ(std::string("\n\x1a<b>", 5), std::string(buffer, 5));
  EXPECT_EQ(0, file.Read(buffer, sizeof buffer, &osError)) << "0 at the end";
  EXPECT_EQ(0, file.Read(buffer, sizeof buffer, &osError)) << "and again";
  // Offset 5 is the Ctrl-Z, with 4 of the 9 bytes from there to the end. The seek comes after
  // reads that met the end, so it must also make the file readable again.
  ASSERT_TRUE(file.Seek(5, &osError));
  ASSERT_EQ(4, file.Read(buffer, sizeof buffer, &osError));
  EXPECT_EQ(std::string("\x1a<b>", 4), std::string(buffer, 4));
  // A position before the start is refused, not moved to 0.
  EXPECT_FALSE(file.Seek(-1, &osError));

  file.Close();
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // Cleared so that EBADF must be set anew by the read on the closed file.
  osError = 0;
  EXPECT_EQ(-1, file.Read(buffer, sizeof buffer, &osError)) << "a closed file cannot be read";
  EXPECT_EQ(EBADF, osError);
  EXPECT_FALSE(file.Seek(0, &osError));
}

TEST(PlatformContract, InputFileRefusesAFolder) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "sub");
  InputFile file;
  int osError = 0;
  // POSIX lets a folder be opened for reading and fails only at the read. For Open itself to
  // refuse with EISDIR, it has to look at what it opened.
  EXPECT_FALSE(file.Open((BackslashFolder(dir) + "sub").c_str(), &osError));
  EXPECT_EQ(kFolderAsFileError, osError);
  EXPECT_FALSE(IsMissing(osError));
  EXPECT_FALSE(file.IsOpen());
}

TEST(PlatformContract, OpenUnlessBeingWrittenOpensAFileNobodyWrites) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "upload.xml", "half");
  InputFile file;
  int osError = 0;
  ASSERT_EQ(InputFile::OpenOutcome::kOpened,
            file.OpenUnlessBeingWritten((BackslashFolder(dir) + "upload.xml").c_str(), &osError));
  char buffer[8] = {};
  EXPECT_EQ(4, file.Read(buffer, sizeof buffer, &osError));
  file.Close();

  // A missing file is kFailed with the system's error, an outcome apart from the ones where the
  // file is there but must be left alone.
  EXPECT_EQ(InputFile::OpenOutcome::kFailed,
            file.OpenUnlessBeingWritten((BackslashFolder(dir) + "gone.xml").c_str(), &osError));
  EXPECT_EQ(ENOENT, osError);
  EXPECT_TRUE(IsMissing(osError));
  EXPECT_FALSE(file.IsOpen());
}

TEST(PlatformContract, OpenUnlessBeingWrittenLeavesAFileWithASecondName) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "upload.xml", "half");
  fs::create_hard_link(dir.path() / "upload.xml", dir.path() / "elsewhere.xml");
  const std::string path = BackslashFolder(dir) + "upload.xml";
  InputFile file;
  int osError = 0;
  EXPECT_EQ(InputFile::OpenOutcome::kMoreNames,
            file.OpenUnlessBeingWritten(path.c_str(), &osError));
  // The error stays 0 because every system call went well; the outcome alone says why the file was
  // left. A caller that looked only at the error would miss it.
  EXPECT_EQ(0, osError);
  EXPECT_FALSE(file.IsOpen());

  fs::remove(dir.path() / "elsewhere.xml");  // one name again: the file is an upload like any
  EXPECT_EQ(InputFile::OpenOutcome::kOpened, file.OpenUnlessBeingWritten(path.c_str(), &osError));
}

// ---- Listing ----

TEST(PlatformContract, ListingKeepsToTheWildcardRules) {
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
  // c.xmlx guards the first rule: Windows also matches patterns against short names, whose
  // extension is cut to three letters, so there "*.xml" could bring it in. ab.txt does the same
  // for "?.txt", with one character too many.
  const Case kCases[] = {
      {"*.xml", {"A.XML", "b.xml"}, "letter case ignored; no match through a short name"},
      {"?.txt", {"d.txt"}, "? is exactly one character"},
      {"*.*",
       {"./", "../", "A.XML", "ab.txt", "b.xml", "c.xmlx", "d.txt", "README"},
       "*.* also matches a name without a dot"},
      {"readme", {"README"}, "a name without wildcards, letter case ignored"},
      {"none*", {}, "no match gives no listing"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // ListNames gives an empty list when Open fails, which is how the pattern without a match is
    // compared here.
    std::vector<std::string> names = test::ListNames(folder + c.pattern);
    std::vector<std::string> expected = c.names;
    // The order is the file system's on Windows (NTFS sorts, FAT does not): compare as sets.
    std::sort(names.begin(), names.end());
    // The table is written for the reader, not in byte order: README stands last there but sorts
    // before ab.txt, as capitals come first. So both sides are sorted.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
  }
}

TEST(PlatformContract, ListingReportsFolderBitAndSizeAndGoesOnPastRemoval) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  WriteFile(dir.path() / "one.xml", "1");
  WriteFile(dir.path() / "two.xml", "22");
  WriteFile(dir.path() / "three.xml", "333");
  int osError = 0;
  ASSERT_TRUE(MakeFolder((folder + "Arkiv").c_str(), &osError));

  FolderListing listing;
  ASSERT_TRUE(listing.Open((folder + "*").c_str()));
  EXPECT_TRUE(listing.IsOpen());
  std::vector<std::string> files;
  ListingEntry entry;
  bool sawArchive = false;
  while (listing.Next(entry)) {
    const std::string name = entry.name;
    EXPECT_FALSE(entry.nameUnrepresentable) << name;
    if (entry.isFolder) {
      // The earlier value is kept, since folders listed after Arkiv would otherwise set it back to
      // false.
      sawArchive = sawArchive || name == "Arkiv";
      EXPECT_EQ(0, entry.size) << name;
      continue;
    }
    // The size is compared before the removal below, while the file can still be read. The three
    // files have 1, 2 and 3 bytes, so a size taken from the wrong entry would show.
    EXPECT_EQ(static_cast<FilePosition>(ReadFile(dir.path() / name).size()), entry.size) << name;
    files.push_back(name);
    EXPECT_TRUE(RemoveFile((folder + name).c_str(), &osError)) << name;  // as the archiving does
  }
  EXPECT_FALSE(listing.Next(entry)) << "stays at the end";
  listing.Close();
  EXPECT_FALSE(listing.IsOpen());
  std::sort(files.begin(), files.end());
  // Each file turns up exactly once although each was removed while the listing was open: none is
  // skipped and none told twice.
  EXPECT_EQ((std::vector<std::string>{"one.xml", "three.xml", "two.xml"}), files);
  EXPECT_TRUE(sawArchive);
}

TEST(PlatformContract, ListingFollowsBackslashSeparators) {
  ScopedTempDir dir;
  fs::create_directories(dir.path() / "sub" / "deep");
  WriteFile(dir.path() / "sub" / "deep" / "a.txt", "abc");
  WriteFile(dir.path() / "sub" / "deep" / "b.xml", "x");
  // The same name at the top, but with 1 byte instead of 3. If the size were looked up in the
  // wrong folder, the check below would find 1.
  WriteFile(dir.path() / "a.txt", "x");
  const std::string pattern = BackslashFolder(dir) + "sub\\deep\\*.txt";
  FolderListing listing;
  ASSERT_TRUE(listing.Open(pattern.c_str()));
  ListingEntry entry;
  ASSERT_TRUE(listing.Next(entry));
  EXPECT_STREQ("a.txt", entry.name);
  EXPECT_FALSE(entry.isFolder);
  EXPECT_EQ(3, entry.size) << "the size is that of the nested file";
  EXPECT_FALSE(listing.Next(entry));
}

TEST(PlatformContract, ListingWithoutMatchGivesFalse) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "a.txt", "x");
  FolderListing listing;
  EXPECT_FALSE(listing.Open((dir.FolderText() + "*.xml").c_str()));
  EXPECT_FALSE(listing.IsOpen());
  // A missing folder gives the same false as a folder without a match, so the result of Open does
  // not tell the two apart.
  EXPECT_FALSE(listing.Open((dir.FolderText() + "missing/*.*").c_str()));
  EXPECT_FALSE(listing.Open((BackslashFolder(dir) + "none\\*.*").c_str()));
  ListingEntry entry;
  EXPECT_FALSE(listing.Next(entry));
}

// ---- Delivery ----

TEST(PlatformDelivery, StagedFileIsSeenOnlyUnderItsFinalNameAndOnlyWhole) {
  ScopedTempDir dir;
  StagedFile file;
  int osError = 0;
  ASSERT_TRUE(file.Create(dir.FolderText().c_str(), &osError)) << ErrorText(osError);
  ASSERT_TRUE(file.Write("<a/>", 4, &osError));
  ASSERT_TRUE(file.Write("\r\n", 2, &osError));
  // The loop may run without finding anything: a system that can hold a file without a name shows
  // no entry at all before Name is called.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // Searching backwards from position 0 can match at the start only, so the result is 0 exactly
    // when the name begins with the reserved prefix.
    EXPECT_EQ(0u, entry.path().filename().string().rfind(kReservedNamePrefix, 0))
        << "only a temporary name of the tool's own, if any: " << entry.path();
  }
  // The order is fixed: create, write, finish, then name. The final name appears only after the
  // content is complete, so whoever lists the folder cannot pick up half a file.
  ASSERT_TRUE(file.FinishWriting(&osError));
  ASSERT_TRUE(file.Name((dir.FolderText() + "m.xml").c_str(), &osError)) << ErrorText(osError);
  EXPECT_EQ("m.xml;", Names(dir.path()));
  EXPECT_EQ("<a/>\r\n", ReadFile(dir.path() / "m.xml"));
  // Naming ends the staging. From here on the file belongs to the folder, and the object's
  // destructor must not discard it.
  EXPECT_FALSE(file.IsStaged());
}

TEST(PlatformDelivery, NamingNeverReplacesAFileOrFolder) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "m.xml", "old");
  fs::create_directory(dir.path() / "d.xml");
  StagedFile file;
  int osError = 0;
  ASSERT_TRUE(file.Create(dir.FolderText().c_str(), &osError));
  ASSERT_TRUE(file.Write("new", 3, &osError));
  ASSERT_TRUE(file.FinishWriting(&osError));
  // One staged file goes through both refusals and is still there to be named m_1.xml afterwards.
  // A caller can thus try the next name without writing the content again.
  for (const char* taken : {"m.xml", "d.xml"}) {
    SCOPED_TRACE(taken);
    EXPECT_FALSE(file.Name((dir.FolderText() + taken).c_str(), &osError));
    EXPECT_TRUE(IsAlreadyExists(osError)) << ErrorText(osError);
  }
  EXPECT_EQ("old", ReadFile(dir.path() / "m.xml"));
  ASSERT_TRUE(file.Name((dir.FolderText() + "m_1.xml").c_str(), &osError));
  EXPECT_EQ("new", ReadFile(dir.path() / "m_1.xml"));
}

TEST(PlatformDelivery, DiscardedFileLeavesNothing) {
  ScopedTempDir dir;
  {
    // The inner block ends without FinishWriting or Name, as when a delivery breaks off halfway.
    StagedFile file;
    int osError = 0;
    ASSERT_TRUE(file.Create(dir.FolderText().c_str(), &osError));
    ASSERT_TRUE(file.Write("part", 4, &osError));
  }  // dropped by its destructor
  EXPECT_EQ("", Names(dir.path()));
  StagedFile missing;
  int osError = 0;
  EXPECT_FALSE(missing.Create((dir.FolderText() + "none/").c_str(), &osError));
  EXPECT_TRUE(IsMissing(osError)) << ErrorText(osError);
}

TEST(PlatformDelivery, RemovalOnIdentityKeepsAReplacedFile) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "s.txt";
  WriteFile(path, "first");
  FileIdentity first;
  int osError = 0;
  ASSERT_TRUE(IdentityOfPath(path.c_str(), &first, &osError));
  // "first" has 5 bytes, and so has "other" below. The size cannot tell the two files apart, so
  // the identity has to rest on more than that.
  EXPECT_EQ(5, first.size);
  // The same size, another file: a corrected delivery put in the place of the first.
  WriteFile(dir.path() / "t.txt", "other");
  // The rename puts another file at the path in one step. The identity taken before still
  // describes the old file, and that difference must stop the removal.
  fs::rename(dir.path() / "t.txt", path);
  bool changed = false;
  osError = 0;
  // False has two meanings here: changed is true when another file stands at the path, while a
  // failed call leaves changed false and sets the error.
  EXPECT_FALSE(RemoveIfSame(path.c_str(), first, &changed, &osError));
  EXPECT_TRUE(changed);
  EXPECT_EQ(0, osError) << "another file there is no failure of a call";
  EXPECT_EQ("other", ReadFile(path));
  FileIdentity now;
  ASSERT_TRUE(IdentityOfPath(path.c_str(), &now, &osError));
  EXPECT_TRUE(RemoveIfSame(path.c_str(), now, &changed, &osError)) << ErrorText(osError);
  // The flag was true from the call before, so this also shows that RemoveIfSame sets it each time
  // and does not only raise it.
  EXPECT_FALSE(changed);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(RemoveIfSame(path.c_str(), now, &changed, &osError));
  EXPECT_TRUE(IsMissing(osError));
}

TEST(PlatformDelivery, OpenFileAndPathGiveOneIdentity) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "s.txt";
  WriteFile(path, "abc");
  InputFile file;
  int osError = 0;
  ASSERT_TRUE(file.Open(path.c_str(), &osError));
  FileIdentity opened;
  FileIdentity named;
  ASSERT_TRUE(file.Identity(&opened, &osError));
  ASSERT_TRUE(IdentityOfPath(path.c_str(), &named, &osError));
  // The identity taken from the open file must equal the one taken by path. Otherwise a program
  // that reads through the handle and then calls RemoveIfSame on the path would find its own
  // untouched file changed.
  EXPECT_TRUE(opened == named);
}

TEST(PlatformDelivery, JournalFileAppendsReadsAndCuts) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "~finvsort-j";
  JournalFile journal;
  int osError = 0;
  // With false as the second argument a missing journal is an error and is not made; the Open with
  // true below creates it.
  EXPECT_FALSE(journal.Open(path.c_str(), false, &osError));
  EXPECT_TRUE(IsMissing(osError));
  ASSERT_TRUE(journal.Open(path.c_str(), true, &osError));
  ASSERT_TRUE(journal.Append("one\n", 4, &osError));
  ASSERT_TRUE(journal.Append("two\n", 4, &osError));
  char buffer[16] = {};
  // Offset 4 is just past "one\n". The buffer has room for 16 bytes but only 4 are left, so a
  // short count at the end of the file is a normal result.
  EXPECT_EQ(4, journal.ReadAt(4, buffer, sizeof buffer, &osError));
  EXPECT_EQ("two\n", std::string(buffer, 4));
  // Cuts the 8 bytes back to "one\n". If the next append still wrote at offset 8, the file would
  // hold four zero bytes between the two lines.
  ASSERT_TRUE(journal.Truncate(4, &osError));
  ASSERT_TRUE(journal.Append("six\n", 4, &osError)) << "appends go to the end after a cut";
  journal.Close();
  EXPECT_EQ("one\nsix\n", ReadFile(path));
}

TEST(PlatformDelivery, SecondLockOnAFolderIsRefusedUntilTheFirstGoes) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "~finvsort-lock";
  FolderLock first;
  FolderLock second;
  int osError = 0;
  ASSERT_EQ(LockOutcome::kHeld, first.Acquire(path.c_str(), &osError)) << ErrorText(osError);
  EXPECT_EQ(LockOutcome::kBusy, second.Acquire(path.c_str(), &osError))
      << "an open file description lock holds also within one process";
  EXPECT_FALSE(second.IsHeld());
  first.Release();
  // The object that was refused can try again. A kBusy outcome leaves it empty and not spoilt.
  EXPECT_EQ(LockOutcome::kHeld, second.Acquire(path.c_str(), &osError));
}

TEST(PlatformDelivery, FileSystemFlushAndBootIdentity) {
  ScopedTempDir dir;
  int osError = 0;
  EXPECT_TRUE(SyncFileSystem(dir.FolderText().c_str(), &osError)) << ErrorText(osError);
  char boot[64];
  // Asked twice within one run, the identity must be the same word, or records of the same boot
  // could not be matched.
  BootIdentity(boot, sizeof boot);
  char again[64];
  BootIdentity(again, sizeof again);
  EXPECT_STREQ(boot, again);
  // Spaces, line ends and control characters all fail this test; any of them would break the word
  // apart in a journal line. An empty text passes, as the loop then has nothing to check.
  for (const char* c = boot; *c != '\0'; ++c) {
    EXPECT_GT(*c, ' ') << "one word of a journal line";
  }
}

// An observer that refuses every step: nothing may change on disk.
class RefuseAll : public StorageObserver {
 public:
  // The answer is given whatever the step and path, so each observed operation is stopped before
  // it acts.
  bool Allow(StorageStep /*step*/, const char* /*path*/) override { return false; }
};

TEST(PlatformDelivery, RefusedStepsHaveNoEffect) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "keep.txt", "k");
  RefuseAll refuse;
  // The observer is set for the whole process and points at a local object, so it has to be taken
  // out before this test returns. The checks up to there are EXPECTs, which go on after a failure;
  // an ASSERT would return and leave the pointer dangling.
  SetStorageObserver(&refuse);
  StagedFile file;
  int osError = 0;
  EXPECT_FALSE(file.Create(dir.FolderText().c_str(), &osError));
  // A refused step looks to the caller like an input/output error of the system, so the ordinary
  // error paths handle it.
  EXPECT_EQ(EIO, osError);
  osError = 0;
  EXPECT_FALSE(RemoveOwnFile((dir.FolderText() + "keep.txt").c_str(), &osError));
  EXPECT_EQ(EIO, osError);
  SetStorageObserver(nullptr);
  EXPECT_EQ("keep.txt;", Names(dir.path()));
}

// ---- Moves: the object moved to owns the handle, the one moved from is closed ----

// Each test below also closes the object moved to and then opens another file, which the system
// may well give the same descriptor or handle value: the one moved from must not close it when
// it goes, or the other file would fail.

TEST(PlatformMoves, InputFileMoveHandsTheFileOver) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "a.txt", "abc");
  WriteFile(dir.path() / "b.txt", "xyz");
  const std::string folder = dir.FolderText();
  int osError = 0;
  char buffer[4] = {};
  // Lives outside the block, so it is still open when the three objects inside are destroyed. Only
  // then can the read after the block show whether one of them closed its descriptor.
  InputFile other;
  {
    InputFile original;
    ASSERT_TRUE(original.Open((folder + "a.txt").c_str(), &osError));
    // Reads "a" before the move, so the new owner has to deliver "bc": the position goes along
    // with the file.
    ASSERT_EQ(1, original.Read(buffer, 1, &osError));
    InputFile moved(std::move(original));
    EXPECT_FALSE(original.IsOpen());  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_EQ(-1, original.Read(buffer, 1, &osError));
    ASSERT_TRUE(moved.IsOpen());
    ASSERT_EQ(2, moved.Read(buffer, sizeof buffer, &osError)) << "goes on where it was";
    EXPECT_EQ("bc", std::string(buffer, 2));

    InputFile assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsOpen());  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(assigned.Seek(0, &osError));
    ASSERT_EQ(1, assigned.Read(buffer, 1, &osError));
    EXPECT_EQ('a', buffer[0]);
    // Closed before the other file is opened, which frees the descriptor number for reuse. Without
    // this order the two files could not share a number and the test would prove little.
    assigned.Close();
    ASSERT_TRUE(other.Open((folder + "b.txt").c_str(), &osError));
  }
  ASSERT_TRUE(other.IsOpen());
  EXPECT_EQ(3, other.Read(buffer, sizeof buffer, &osError)) << "closed by nobody but its owner";
}

TEST(PlatformMoves, InputFileMoveAssignmentClosesTheFileItHad) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "a.txt", "abc");
  WriteFile(dir.path() / "b.txt", "xyz");
  const std::string folder = dir.FolderText();
  int osError = 0;
  InputFile target;
  ASSERT_TRUE(target.Open((folder + "a.txt").c_str(), &osError));
  InputFile source;
  ASSERT_TRUE(source.Open((folder + "b.txt").c_str(), &osError));
  // The target still has a.txt open. The assignment must close that file first, or its handle
  // would be lost with nobody left to close it.
  target = std::move(source);
  EXPECT_FALSE(source.IsOpen());  // NOLINT(bugprone-use-after-move)
  char buffer[4] = {};
  ASSERT_EQ(3, target.Read(buffer, sizeof buffer, &osError));
  EXPECT_EQ("xyz", std::string(buffer, 3)) << "the target reads the file moved to it";
  // The file the target had is closed: it can go now, even on Windows.
  EXPECT_TRUE(RemoveFile((folder + "a.txt").c_str(), &osError)) << ErrorText(osError);
}

TEST(PlatformMoves, OutputFileMoveHandsTheFileOver) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  int osError = 0;
  OutputFile other;
  {
    OutputFile original;
    ASSERT_TRUE(original.Create((folder + "a.bin").c_str(), CreateMode::kNew, ContentMode::kBinary,
                                &osError));
    // The file is written through three objects in turn: "a" here, CR LF after the first move and
    // "b" after the second. The four bytes read back show that nothing was lost or written twice.
    ASSERT_TRUE(original.Write("a", 1, &osError));
    OutputFile moved(std::move(original));
    EXPECT_FALSE(original.IsOpen());  // NOLINT(bugprone-use-after-move)
    // The refused "x" must not appear in the file either; the comparison after the block would
    // show it.
    EXPECT_FALSE(original.Write("x", 1, &osError)) << "the one moved from writes nowhere";
    EXPECT_TRUE(original.Close(&osError)) << "and has nothing to close";
    ASSERT_TRUE(moved.Write("\r\n", 2, &osError));

    OutputFile assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsOpen());  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(assigned.Write("b", 1, &osError));
    EXPECT_TRUE(assigned.Close(&osError));
    ASSERT_TRUE(
        other.Create((folder + "b.bin").c_str(), CreateMode::kNew, ContentMode::kBinary, &osError));
  }
  EXPECT_EQ("a\r\nb", ReadFile(dir.path() / "a.bin"));
  ASSERT_TRUE(other.Write("z", 1, &osError)) << "closed by nobody but its owner";
  ASSERT_TRUE(other.Close(&osError));
  EXPECT_EQ("z", ReadFile(dir.path() / "b.bin"));
}

TEST(PlatformMoves, FolderListingMoveGoesOnWhereItWas) {
  ScopedTempDir dir;
  for (const char* name : {"1.xml", "2.xml", "3.xml"}) {
    WriteFile(dir.path() / name, "x");
  }
  FolderListing original;
  ASSERT_TRUE(original.Open((dir.FolderText() + "*.xml").c_str()));
  ListingEntry entry;
  ASSERT_TRUE(original.Next(entry));
  // The names are gathered through three objects, one entry before the first move, one after it
  // and the rest after the second. Their order is left open, so they are sorted before the
  // comparison.
  std::vector<std::string> names = {entry.name};
  FolderListing moved(std::move(original));
  EXPECT_FALSE(original.IsOpen());     // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(original.Next(entry));  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(moved.Next(entry));
  names.emplace_back(entry.name);

  FolderListing assigned;
  // Opened on "*.*", which also yields "." and "..". If the assignment kept this listing instead
  // of the one moved in, those names would spoil the result.
  ASSERT_TRUE(assigned.Open((dir.FolderText() + "*.*").c_str()));
  assigned = std::move(moved);   // lets go of the listing it had
  EXPECT_FALSE(moved.IsOpen());  // NOLINT(bugprone-use-after-move)
  while (assigned.Next(entry)) {
    names.emplace_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"1.xml", "2.xml", "3.xml"}), names)
      << "every entry once, across the moves";
  assigned.Close();
  EXPECT_FALSE(assigned.IsOpen());
}

TEST(PlatformMoves, StagedFileMoveKeepsTheFileStaged) {
  ScopedTempDir dir;
  const std::string folder = dir.FolderText();
  int osError = 0;
  {
    StagedFile original;
    ASSERT_TRUE(original.Create(folder.c_str(), &osError)) << ErrorText(osError);
    // Half of the content is written before the move and half after it, so "abcd" at the end shows
    // that both went to one file.
    ASSERT_TRUE(original.Write("ab", 2, &osError));
    StagedFile moved(std::move(original));
    EXPECT_FALSE(original.IsStaged());  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(moved.IsStaged());
    ASSERT_TRUE(moved.Write("cd", 2, &osError));
    ASSERT_TRUE(moved.FinishWriting(&osError));

    // Finished, it moves just as well: on Windows it is then a closed file under its temporary
    // name only.
    StagedFile assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsStaged());  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(assigned.Name((folder + "m.xml").c_str(), &osError)) << ErrorText(osError);
    EXPECT_FALSE(assigned.IsStaged());
  }  // the ones moved from discard nothing
  EXPECT_EQ("m.xml;", Names(dir.path()));
  EXPECT_EQ("abcd", ReadFile(dir.path() / "m.xml"));
}

TEST(PlatformMoves, StagedFileMoveAssignmentDiscardsTheFileItHad) {
  ScopedTempDir dir;
  const std::string folder = dir.FolderText();
  int osError = 0;
  StagedFile target;
  ASSERT_TRUE(target.Create(folder.c_str(), &osError));
  ASSERT_TRUE(target.Write("dropped", 7, &osError));
  StagedFile source;
  ASSERT_TRUE(source.Create(folder.c_str(), &osError));
  ASSERT_TRUE(source.Write("kept", 4, &osError));
  // Two staged files exist in the folder at this point. The assignment has to discard the one with
  // "dropped" and take over the other, still unfinished and open for FinishWriting.
  target = std::move(source);
  EXPECT_FALSE(source.IsStaged());  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(target.FinishWriting(&osError));
  ASSERT_TRUE(target.Name((folder + "m.xml").c_str(), &osError)) << ErrorText(osError);
  EXPECT_EQ("m.xml;", Names(dir.path())) << "nothing of the discarded file stays";
  EXPECT_EQ("kept", ReadFile(dir.path() / "m.xml"));
}

TEST(PlatformMoves, JournalFileMoveHandsTheFileOver) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "~finvsort-j";
  int osError = 0;
  JournalFile other;
  {
    JournalFile original;
    ASSERT_TRUE(original.Open(path.c_str(), true, &osError));
    ASSERT_TRUE(original.Append("one\n", 4, &osError));
    JournalFile moved(std::move(original));
    EXPECT_FALSE(original.IsOpen());  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(moved.Append("two\n", 4, &osError));

    JournalFile assigned;
    // Gives the target a journal of its own, so the assignment has something to close. The empty
    // file it leaves is the one opened again below.
    ASSERT_TRUE(assigned.Open((dir.FolderText() + "~finvsort-k").c_str(), true, &osError));
    assigned = std::move(moved);   // closes the journal it had
    EXPECT_FALSE(moved.IsOpen());  // NOLINT(bugprone-use-after-move)
    char buffer[8] = {};
    // Offset 4 holds the line appended after the first move, so the journal read here is the one
    // handed over and not the target's former one.
    ASSERT_EQ(4, assigned.ReadAt(4, buffer, sizeof buffer, &osError));
    EXPECT_EQ("two\n", std::string(buffer, 4));
    assigned.Close();
    // Opened without leave to create: the file must be there from before. It comes after the
    // Close, so it may get the descriptor number that has just become free.
    ASSERT_TRUE(other.Open((dir.FolderText() + "~finvsort-k").c_str(), false, &osError));
  }
  EXPECT_EQ("one\ntwo\n", ReadFile(path));
  ASSERT_TRUE(other.IsOpen());
  ASSERT_TRUE(other.Append("x", 1, &osError)) << "closed by nobody but its owner";
  other.Close();
  EXPECT_EQ("x", ReadFile(dir.path() / "~finvsort-k"));
}

TEST(PlatformMoves, FolderLockMoveKeepsTheLockHeld) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "~finvsort-lock";
  const std::string otherPath = dir.FolderText() + "~finvsort-lock2";
  int osError = 0;
  // Both are declared outside the block, so the locks they take inside it outlast the objects that
  // were moved.
  FolderLock rival;
  FolderLock other;
  {
    FolderLock original;
    ASSERT_EQ(LockOutcome::kHeld, original.Acquire(path.c_str(), &osError)) << ErrorText(osError);
    FolderLock moved(std::move(original));
    EXPECT_FALSE(original.IsHeld());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.IsHeld());
    EXPECT_STREQ(path.c_str(), moved.Path());
    EXPECT_TRUE(moved.Confirm()) << "the lock and its name go together";
    // The rival tries right after the move, while the object moved from still exists. A move that
    // released the lock and took it again would leave a gap for another run.
    EXPECT_EQ(LockOutcome::kBusy, rival.Acquire(path.c_str(), &osError))
        << "the lock stays held across the move";

    FolderLock assigned;
    ASSERT_EQ(LockOutcome::kHeld, assigned.Acquire(otherPath.c_str(), &osError));
    // Two locks meet here: the one on the second file must be released and the one on the first
    // must stay held without a break. The rival and the other object check one each.
    assigned = std::move(moved);   // releases the lock it had
    EXPECT_FALSE(moved.IsHeld());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(assigned.IsHeld());
    EXPECT_TRUE(assigned.Confirm());
    EXPECT_EQ(LockOutcome::kBusy, rival.Acquire(path.c_str(), &osError));
    ASSERT_EQ(LockOutcome::kHeld, other.Acquire(otherPath.c_str(), &osError))
        << "released by the assignment";
    assigned.Release();
    EXPECT_FALSE(assigned.IsHeld());
    EXPECT_FALSE(assigned.Confirm()) << "a released lock holds nothing";
    ASSERT_EQ(LockOutcome::kHeld, rival.Acquire(path.c_str(), &osError))
        << "released once by its holder";
  }
  // The block has ended and its three objects are destroyed. Had one of them closed a descriptor
  // it no longer owned, a lock taken by the rival or the other object would be gone and one of
  // these attempts would succeed.
  FolderLock third;
  EXPECT_EQ(LockOutcome::kBusy, third.Acquire(otherPath.c_str(), &osError))
      << "the other lock is released by nobody but its owner";
  EXPECT_EQ(LockOutcome::kBusy, third.Acquire(path.c_str(), &osError));
}

}  // namespace
}  // namespace finvsort::platform
