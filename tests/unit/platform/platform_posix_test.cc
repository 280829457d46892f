// Tests of what only the POSIX platform layer does: its path limit and errors, the order and the
// passes of the emulated Windows listing, and the console. What both systems promise is tested in
// platform_contract_test.cc.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "unit/platform/listing_names.h"

namespace finvsort::platform {
namespace {

using test::ListNames;
using test::ReadFile;
using test::ScopedTempDir;
using test::WriteFile;

// Windows takes "file\." for the file (see the Windows tests); POSIX refuses it.
TEST(PlatformPosix, FolderProbeOfAFileFails) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "a.xml", "12345");
  int osError = 0;
  EXPECT_EQ(PathKind::kMissing, StatPath((dir.FolderText() + "a.xml/.").c_str(), &osError));
  EXPECT_EQ(ENOTDIR, osError) << "a file under a folder's name fails the folder probe";
}

TEST(PlatformPosix, PathTooLongFails) {
  // 5000 characters exceed Linux's path limit of 4096 as well as its limit of 255 for one name, so
  // the error is the same whichever is checked first.
  const std::string path(5000, 'a');
  int osError = 0;
  EXPECT_EQ(PathKind::kMissing, StatPath(path.c_str(), &osError));
  EXPECT_EQ(ENAMETOOLONG, osError);
  // Cleared so that the code left by StatPath cannot satisfy the check after MakeFolder.
  osError = 0;
  EXPECT_FALSE(MakeFolder(path.c_str(), &osError));
  EXPECT_EQ(ENAMETOOLONG, osError);
}

TEST(PlatformPosix, OutputFileWriteFailureGivesErrno) {
  int osError = 0;
  OutputFile file;
  // On Linux this device opens normally and then answers each write with ENOSPC, so the failure
  // arises in Write, not in Create.
  if (!file.Create("/dev/full", CreateMode::kReplace, ContentMode::kBinary, &osError)) {
    GTEST_SKIP() << "needs /dev/full to make a write fail";
  }
  const std::vector<char> data(10000, 'x');
  EXPECT_FALSE(file.Write(data.data(), data.size(), &osError));
  EXPECT_EQ(ENOSPC, osError);
}

TEST(PlatformPosix, ListingYieldsMatchesInNtfsOrder) {
  ScopedTempDir dir;
  for (const char* name : {"b.xml", "A.xml", "_c.xml", "a.XML", "Z.txt", "readme", "aa.xml"}) {
    WriteFile(dir.path() / name, "x");
  }
  std::filesystem::create_directory(dir.path() / "m.xml");
  const std::string folder = dir.FolderText();
  // The order fits a comparison in upper case: "_" (0x5F) comes after "Z" (0x5A), whereas in lower
  // case it would come before "a" (0x61). "A.xml" and "a.XML" are equal that way, and the tie goes
  // to "A" (0x41) before "a" (0x61).
  const std::vector<std::string> xml = {"A.xml", "a.XML", "aa.xml", "b.xml", "m.xml/", "_c.xml"};
  EXPECT_EQ(xml, ListNames(folder + "*.xml"));
  const std::vector<std::string> all = {"./",    "../",    "A.xml",  "a.XML", "aa.xml",
                                        "b.xml", "m.xml/", "readme", "Z.txt", "_c.xml"};
  EXPECT_EQ(all, ListNames(folder + "*.*")) << "*.* also yields names without a dot";
  // A pattern without wildcards is also matched regardless of case.
  EXPECT_EQ(std::vector<std::string>{"readme"}, ListNames(folder + "README"));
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
  // Not reached yet, so Next has to notice that a name still ahead of it is gone.
  std::filesystem::remove(dir.path() / "2.xml");
  // Sorts before "1.xml", the entry already yielded, so a listing that started over would show it.
  WriteFile(dir.path() / "0.xml", "x");
  ASSERT_TRUE(listing.Next(entry));
  EXPECT_STREQ("3.xml", entry.name) << "the removed file is passed over";
  EXPECT_FALSE(listing.Next(entry)) << "nothing is yielded twice";
}

TEST(PlatformPosix, ListingPassesOverNameWithBackslash) {
  ScopedTempDir dir;
  // On POSIX a backslash is an ordinary character of a name; on Windows it separates folders.
  WriteFile(dir.path() / "a\\b.xml", "x");
  WriteFile(dir.path() / "c.xml", "x");
  EXPECT_EQ(std::vector<std::string>{"c.xml"}, ListNames(dir.FolderText() + "*.xml"));
  FolderListing listing;
  EXPECT_FALSE(listing.Open((dir.FolderText() + "a*").c_str()))
      << "a name only a backslash name matches gives nothing";
}

TEST(PlatformPosix, WriteConsoleToFileKeepsBytes) {
  if (isatty(STDOUT_FILENO) == 1) {
    GTEST_SKIP() << "needs the standard output redirected to a file or pipe";
  }
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "console.txt";
  // Text still buffered would otherwise be written after the switch and end up in console.txt.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int target = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(target, 0);
  dup2(target, STDOUT_FILENO);
  close(target);
  // Not valid UTF-8, so a conversion on the way would show as changed bytes.
  const std::string bytes = "\x86\x84\x94\x8F\x8E\x99 \xE4\n";
  WriteConsole(bytes.data(), bytes.size());
  // Has to come before the old output is restored, or bytes still buffered would miss the file.
  FlushConsole();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(bytes, ReadFile(path)) << "no conversion for a file";
}

TEST(PlatformPosix, WaitForKeyWithoutTerminalReturns) {
  // The child gets a copy of the buffer, so pending text could be printed twice.
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session has no controlling terminal, so /dev/tty cannot be opened.
    setsid();
    alarm(10);  // a wait that blocks shows up as death by SIGALRM
    WaitForKey();
    // Leaves without the exit handlers and stream flushes that belong to the parent's test run.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status)) << "WaitForKey blocked without a terminal";
  // The exit code means something only after a normal exit; death by a signal gives -1 here.
  EXPECT_EQ(0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// Stages a file holding its name's text and names it name, after trying taken, which must be
// refused; the route that linked it, or -1 (with the failure on stderr) when a step failed.
int StageAndName(const std::string& folder, const char* taken, const char* name, LinkRoute& route) {
  StagedFile file;
  int osError = 0;
  if (!file.Create(folder.c_str(), &osError) || !file.Write(name, std::strlen(name), &osError) ||
      !file.FinishWriting(&osError)) {
    std::fprintf(stderr, "staging %s: %s\n", name, std::strerror(osError));
    return -1;
  }
  if (file.Name((folder + taken).c_str(), route, &osError) || !IsAlreadyExists(osError)) {
    std::fprintf(stderr, "%s was not refused as taken\n", taken);
    return -1;
  }
  if (!file.Name((folder + name).c_str(), route, &osError)) {
    std::fprintf(stderr, "naming %s: %s\n", name, std::strerror(osError));
    return -1;
  }
  return static_cast<int>(route.way);
}

// Root links an unnamed file by its descriptor. An account without CAP_DAC_READ_SEARCH goes
// through /proc/self/fd where the kernel refuses it that (recent kernels let the opener link its
// own file), and keeps to the route it found. Both refuse a taken name and leave the file.
TEST(PlatformPosix, UnnamedFileLinksByDescriptorWhereAllowedElseThroughProc) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "linking by descriptor needs root, and the fallback an account to switch to";
  }
  ScopedTempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
  WriteFile(dir.path() / "taken.xml", "old");
  const std::string folder = dir.FolderText();
  LinkRoute route;
  const int rootWay = StageAndName(folder, "taken.xml", "a.xml", route);
  if (rootWay == static_cast<int>(LinkRoute::Way::kProcLink)) {
    GTEST_SKIP() << "root here lacks CAP_DAC_READ_SEARCH: only the fallback can be seen";
  }
  ASSERT_EQ(static_cast<int>(LinkRoute::Way::kDescriptor), rootWay);
  ASSERT_EQ(rootWay, StageAndName(folder, "a.xml", "b.xml", route));
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    LinkRoute own;
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(2);
    }
    const int way = StageAndName(folder, "taken.xml", "c.xml", own);
    _exit(way >= 0 && StageAndName(folder, "c.xml", "d.xml", own) == way ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another account";
  for (const char* name : {"a.xml", "b.xml", "c.xml", "d.xml"}) {
    EXPECT_EQ(name, ReadFile(dir.path() / name));
  }
  EXPECT_EQ("old", ReadFile(dir.path() / "taken.xml"));
}

// A staged file has the permissions it was made with, as the umask narrows them, and an open
// file tells its own: what an archive copy takes from its source.
TEST(PlatformPosix, StagedFileHasThePermissionsItWasMadeWith) {
  struct Case {
    PermissionBits asked;
    mode_t umask;
    PermissionBits named;
  };
  const Case cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0755, 022, 0644}, {0644, 077, 0600}, {0, 022, 0},
  };
  ScopedTempDir dir;
  const std::string folder = dir.FolderText();
  int number = 0;
  for (const Case& c : cases) {
    const std::string name = folder + "copy" + std::to_string(number++) + ".xml";
    const mode_t before = umask(c.umask);
    StagedFile file;
    int osError = 0;
    const bool staged = file.Create(folder.c_str(), &osError, c.asked) &&
                        file.Write("x", 1, &osError) && file.Name(name.c_str(), &osError);
    (void)umask(before);
    ASSERT_TRUE(staged) << std::strerror(osError);
    struct stat status {};
    ASSERT_EQ(0, stat(name.c_str(), &status));
    EXPECT_EQ(c.named, status.st_mode & 0777U) << std::oct << c.asked << " under " << c.umask;
    ASSERT_EQ(0, chmod(name.c_str(), 0640 | S_ISUID));
    InputFile copy;
    ASSERT_TRUE(copy.Open(name.c_str(), &osError));
    EXPECT_EQ(0640U, copy.Permissions()) << "the permission bits alone";
  }
}

}  // namespace
}  // namespace finvsort::platform

#endif  // _WIN32
