// Tests of the POSIX platform layer: path translation, files, folders, the emulated Windows
// listing and the console.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::platform {
namespace {

using test::BackslashFolder;
using test::ReadFile;
using test::ScopedTempDir;
using test::WriteFile;

TEST(PlatformPosix, StatPathTellsKindAndSize) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "a.xml", "12345");
  std::filesystem::create_directory(dir.path() / "sub");
  WriteFile(dir.path() / "sub" / "b.txt", "xy");
  const std::string folder = dir.FolderText();
  struct Case {
    std::string path;
    PathKind kind;
    FilePosition size;
    const char* why;
  };
  const Case kCases[] = {
      {folder + "a.xml", PathKind::kFile, 5, "a file gives its size"},
      {folder + "sub", PathKind::kFolder, 0, "a folder gives size 0"},
      {folder + "sub/.", PathKind::kFolder, 0, "folder followed by . is the folder"},
      {BackslashFolder(dir) + "sub\\b.txt", PathKind::kFile, 2, "backslashes separate folders"},
      {folder + "missing", PathKind::kMissing, 0, "a missing entry gives size 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    int osError = 0;
    FilePosition size = -1;
    EXPECT_EQ(c.kind, StatPath(c.path.c_str(), &osError, &size));
    EXPECT_EQ(c.size, size);
  }
  int osError = 0;
  EXPECT_EQ(PathKind::kMissing, StatPath((folder + "missing").c_str(), &osError));
  EXPECT_EQ(ENOENT, osError);
  EXPECT_STREQ("No such file or directory", ErrorText(osError));
  EXPECT_EQ(PathKind::kMissing, StatPath((folder + "a.xml/.").c_str(), &osError));
  EXPECT_EQ(ENOTDIR, osError) << "a file under a folder's name fails the folder probe";
}

TEST(PlatformPosix, PathTooLongFails) {
  const std::string path(5000, 'a');
  int osError = 0;
  EXPECT_EQ(PathKind::kMissing, StatPath(path.c_str(), &osError));
  EXPECT_EQ(ENAMETOOLONG, osError);
  osError = 0;
  EXPECT_FALSE(MakeFolder(path.c_str(), &osError));
  EXPECT_EQ(ENAMETOOLONG, osError);
}

TEST(PlatformPosix, MakeFolderCreatesOneLevel) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  int osError = 0;
  ASSERT_TRUE(MakeFolder((folder + "in").c_str(), &osError));
  ASSERT_TRUE(MakeFolder((folder + "in\\arkiv").c_str(), &osError));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "in" / "arkiv"));
  EXPECT_FALSE(MakeFolder((folder + "in\\arkiv").c_str(), &osError));
  EXPECT_TRUE(IsAlreadyExists(osError));
  EXPECT_FALSE(MakeFolder((folder + "x\\y").c_str(), &osError)) << "parents are not made";
  EXPECT_EQ(ENOENT, osError);
  EXPECT_FALSE(IsAlreadyExists(osError));
}

TEST(PlatformPosix, RemoveFileRemovesOnce) {
  ScopedTempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  WriteFile(dir.path() / "sub" / "a.txt", "x");
  const std::string path = BackslashFolder(dir) + "sub\\a.txt";
  int osError = 0;
  ASSERT_TRUE(RemoveFile(path.c_str(), &osError));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "a.txt"));
  EXPECT_FALSE(RemoveFile(path.c_str(), &osError));
  EXPECT_EQ(ENOENT, osError);
}

TEST(PlatformPosix, OutputFileCreateModes) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "out.xml";
  WriteFile(path, "old content");
  int osError = 0;
  OutputFile file;
  EXPECT_FALSE(file.Create(path.c_str(), CreateMode::kNew, ContentMode::kBinary, &osError));
  EXPECT_TRUE(IsAlreadyExists(osError));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ("old content", ReadFile(path)) << "a refused kNew leaves the file as it was";

  ASSERT_TRUE(file.Create(path.c_str(), CreateMode::kReplace, ContentMode::kText, &osError));
  ASSERT_TRUE(file.Write("a\nb", 3, &osError));
  ASSERT_TRUE(file.Sync(&osError));
  EXPECT_TRUE(file.Close(&osError));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close(&osError)) << "a second close does nothing";
  EXPECT_EQ("a\nb", ReadFile(path)) << "kReplace empties; text mode keeps LF on POSIX";

  const std::string fresh = BackslashFolder(dir) + "new.xml";
  ASSERT_TRUE(file.Create(fresh.c_str(), CreateMode::kNew, ContentMode::kBinary, &osError));
  OutputFile moved(std::move(file));
  EXPECT_FALSE(file.IsOpen());
  ASSERT_TRUE(moved.Write("\r\n", 2, &osError));
  EXPECT_TRUE(moved.Close(&osError));
  EXPECT_EQ("\r\n", ReadFile(dir.path() / "new.xml"));
}

TEST(PlatformPosix, OutputFileWriteFailureGivesErrno) {
  int osError = 0;
  OutputFile file;
  if (!file.Create("/dev/full", CreateMode::kReplace, ContentMode::kBinary, &osError)) {
    GTEST_SKIP() << "needs /dev/full to make a write fail";
  }
  const std::vector<char> data(10000, 'x');
  EXPECT_FALSE(file.Write(data.data(), data.size(), &osError));
  EXPECT_EQ(ENOSPC, osError);
}

TEST(PlatformPosix, InputFileReadsSeeksAndEnds) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "in.xml", "0123456789");
  int osError = 0;
  InputFile file;
  EXPECT_FALSE(file.Open((dir.FolderText() + "missing").c_str(), &osError));
  EXPECT_EQ(ENOENT, osError);
  ASSERT_TRUE(file.Open((BackslashFolder(dir) + "in.xml").c_str(), &osError));
  char buffer[16] = {};
  EXPECT_EQ(4, file.Read(buffer, 4, &osError));
  EXPECT_EQ("0123", std::string(buffer, 4));
  ASSERT_TRUE(file.Seek(8, &osError));
  EXPECT_EQ(2, file.Read(buffer, sizeof buffer, &osError));
  EXPECT_EQ("89", std::string(buffer, 2));
  EXPECT_EQ(0, file.Read(buffer, sizeof buffer, &osError)) << "0 at the end";
  EXPECT_FALSE(file.Seek(-1, &osError));

  InputFile moved;
  moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  ASSERT_TRUE(moved.Seek(0, &osError));
  EXPECT_EQ(1, moved.Read(buffer, 1, &osError));
  EXPECT_EQ('0', buffer[0]);
  moved.Close();
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_EQ(-1, moved.Read(buffer, 1, &osError)) << "a closed file cannot be read";
}

std::vector<std::string> ListAll(const std::string& pathWithPattern) {
  std::vector<std::string> names;
  FolderListing listing;
  if (!listing.Open(pathWithPattern.c_str())) {
    return names;
  }
  ListingEntry entry;
  while (listing.Next(entry)) {
    names.push_back(std::string(entry.name) + (entry.isFolder ? "/" : ""));
  }
  return names;
}

TEST(PlatformPosix, ListingYieldsMatchesInNtfsOrder) {
  ScopedTempDir dir;
  for (const char* name : {"b.xml", "A.xml", "_c.xml", "a.XML", "Z.txt", "readme", "aa.xml"}) {
    WriteFile(dir.path() / name, "x");
  }
  std::filesystem::create_directory(dir.path() / "m.xml");
  const std::string folder = dir.FolderText();
  const std::vector<std::string> xml = {"A.xml", "a.XML", "aa.xml", "b.xml", "m.xml/", "_c.xml"};
  EXPECT_EQ(xml, ListAll(folder + "*.xml"));
  const std::vector<std::string> all = {"./",    "../",    "A.xml",  "a.XML", "aa.xml",
                                        "b.xml", "m.xml/", "readme", "Z.txt", "_c.xml"};
  EXPECT_EQ(all, ListAll(folder + "*.*")) << "*.* also yields names without a dot";
  EXPECT_EQ(std::vector<std::string>{"readme"}, ListAll(folder + "README"));
}

TEST(PlatformPosix, ListingReportsSize) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "a.xml", "12345");
  FolderListing listing;
  ASSERT_TRUE(listing.Open((dir.FolderText() + "*.xml").c_str()));
  ListingEntry entry;
  ASSERT_TRUE(listing.Next(entry));
  EXPECT_STREQ("a.xml", entry.name);
  EXPECT_FALSE(entry.isFolder);
  EXPECT_EQ(5, entry.size);
  EXPECT_FALSE(listing.Next(entry));
  EXPECT_FALSE(listing.Next(entry)) << "stays at the end";
}

TEST(PlatformPosix, ListingPassesOverRemovedEntry) {
  ScopedTempDir dir;
  for (const char* name : {"1.xml", "2.xml", "3.xml"}) {
    WriteFile(dir.path() / name, "x");
  }
  FolderListing listing;
  ASSERT_TRUE(listing.Open((dir.FolderText() + "*.xml").c_str()));
  ListingEntry entry;
  ASSERT_TRUE(listing.Next(entry));
  EXPECT_STREQ("1.xml", entry.name);
  // The tool removes each file it archived while the listing is open.
  std::filesystem::remove(dir.path() / "1.xml");
  std::filesystem::remove(dir.path() / "2.xml");
  WriteFile(dir.path() / "0.xml", "x");
  ASSERT_TRUE(listing.Next(entry));
  EXPECT_STREQ("3.xml", entry.name) << "the removed file is passed over";
  EXPECT_FALSE(listing.Next(entry)) << "nothing is yielded twice";
}

TEST(PlatformPosix, ListingPassesOverNameWithBackslash) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "a\\b.xml", "x");
  WriteFile(dir.path() / "c.xml", "x");
  EXPECT_EQ(std::vector<std::string>{"c.xml"}, ListAll(dir.FolderText() + "*.xml"));
  FolderListing listing;
  EXPECT_FALSE(listing.Open((dir.FolderText() + "a*").c_str()))
      << "a name only a backslash name matches gives nothing";
}

TEST(PlatformPosix, ListingWithoutMatchGivesFalse) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "a.txt", "x");
  FolderListing listing;
  EXPECT_FALSE(listing.Open((dir.FolderText() + "*.xml").c_str()));
  EXPECT_FALSE(listing.Open((dir.FolderText() + "missing/*.*").c_str()));
  ListingEntry entry;
  EXPECT_FALSE(listing.Next(entry));
}

TEST(PlatformPosix, ListingFollowsBackslashSeparators) {
  ScopedTempDir dir;
  std::filesystem::create_directories(dir.path() / "sub" / "deep");
  WriteFile(dir.path() / "sub" / "deep" / "a.txt", "abc");
  WriteFile(dir.path() / "sub" / "deep" / "b.xml", "x");
  WriteFile(dir.path() / "a.txt", "x");
  const std::string pattern = BackslashFolder(dir) + "sub\\deep\\*.txt";
  FolderListing listing;
  ASSERT_TRUE(listing.Open(pattern.c_str()));
  ListingEntry entry;
  ASSERT_TRUE(listing.Next(entry));
  EXPECT_STREQ("a.txt", entry.name);
  EXPECT_EQ(3, entry.size) << "the size is that of the nested file";
  EXPECT_FALSE(listing.Next(entry));
}

TEST(PlatformPosix, WriteConsoleToFileKeepsBytes) {
  if (isatty(STDOUT_FILENO) == 1) {
    GTEST_SKIP() << "needs the standard output redirected to a file or pipe";
  }
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "console.txt";
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int target = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(target, 0);
  dup2(target, STDOUT_FILENO);
  close(target);
  const std::string bytes = "\x86\x84\x94\x8F\x8E\x99 \xE4\n";
  WriteConsole(bytes.data(), bytes.size());
  FlushConsole();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(bytes, ReadFile(path)) << "no conversion for a file";
}

TEST(PlatformPosix, WaitForKeyWithoutTerminalReturns) {
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session has no controlling terminal, so /dev/tty cannot be opened.
    setsid();
    alarm(10);  // a wait that blocks shows up as death by SIGALRM
    WaitForKey();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status)) << "WaitForKey blocked without a terminal";
  EXPECT_EQ(0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace
}  // namespace finvsort::platform

#endif  // _WIN32
