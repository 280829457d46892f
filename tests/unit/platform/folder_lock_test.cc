// Tests of the run lock: what stands at the lock's name decides whether the lock is taken, and a
// lock whose file was removed or replaced no longer confirms. The POSIX cases plant links, FIFOs,
// hard links and files of another account; the Windows cases show that the held file cannot go.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScopedTempDir;
using test::WriteFile;

// Joined straight onto FolderText(), which already ends with a separator, so the tests add none
// between the two.
constexpr char kLockName[] = "~finvsort-lock";

TEST(FolderLock, MissingLockFileIsCreatedAndStaleOneReused) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + kLockName;
  int osError = 0;
  {
    // The inner block ends this lock's life before the second Acquire. A lock still held would
    // make the second object get kBusy, even within one process.
    FolderLock lock;
    ASSERT_EQ(LockOutcome::kHeld, lock.Acquire(path.c_str(), &osError)) << ErrorText(osError);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / kLockName));
    EXPECT_TRUE(lock.Confirm());
  }
  // What an earlier run of the same account left is the lock file of the next, as it is.
  WriteFile(dir.path() / kLockName, "left");
  FolderLock lock;
  ASSERT_EQ(LockOutcome::kHeld, lock.Acquire(path.c_str(), &osError)) << ErrorText(osError);
  EXPECT_TRUE(lock.Confirm());
  // Reading the text back shows that Acquire opens a file it finds without emptying it. An open
  // that truncates would still give kHeld and still confirm, so this is the check that would
  // notice.
  EXPECT_EQ("left", ReadFile(dir.path() / kLockName));
}

TEST(FolderLock, MissingFolderIsAFailureOfItsOwn) {
  ScopedTempDir dir;
  // The folder "no" is never made, so the lock file cannot be created. The outcome is the general
  // kFailed, and the caller has to look at osError to tell a missing folder from other failures.
  const std::string path = dir.FolderText() + "no/" + kLockName;
  FolderLock lock;
  int osError = 0;
  EXPECT_EQ(LockOutcome::kFailed, lock.Acquire(path.c_str(), &osError));
  EXPECT_TRUE(IsMissing(osError)) << "the driver makes the folder and tries again";
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_FALSE(lock.Confirm());
}

// The driver takes the lock in the source folder it opened; a run that takes it by the path text
// meets the same lock.
TEST(FolderLock, LockInAnOpenFolderIsTheLockAtItsPath) {
  ScopedTempDir dir;
  FolderHandle folder;
  int osError = 0;
  ASSERT_EQ(FolderHandle::OpenOutcome::kOpened,
            folder.Open(dir.FolderText().c_str(), false, &osError));
  FolderLock lock;
  ASSERT_EQ(LockOutcome::kHeld, lock.Acquire(folder, kLockName, &osError)) << ErrorText(osError);
  EXPECT_EQ(dir.FolderText() + kLockName, lock.Path());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / kLockName));
  folder.Close();
  EXPECT_TRUE(lock.Confirm()) << "the lock does not lean on the handle it was given";
  FolderLock rival;
  EXPECT_EQ(LockOutcome::kBusy, rival.Acquire((dir.FolderText() + kLockName).c_str(), &osError));
  // The lock is still held here, yet the answer is kFailed and not kBusy: a closed folder handle
  // gives no place to look for the name, so the state of the lock does not come into it.
  EXPECT_EQ(LockOutcome::kFailed, rival.Acquire(folder, kLockName, &osError)) << "a closed folder";
  EXPECT_FALSE(rival.IsHeld());
}

TEST(FolderLock, FolderAtTheNameIsNoLockFile) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / kLockName);
  FolderLock lock;
  int osError = 0;
  EXPECT_EQ(LockOutcome::kNotALockFile,
            lock.Acquire((dir.FolderText() + kLockName).c_str(), &osError));
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_TRUE(fs::is_directory(dir.path() / kLockName));
}

#ifndef _WIN32

// The time of last change of a file, in seconds since the epoch.
long long ModifiedSeconds(const fs::path& path) {
  // lstat measures the entry itself and does not follow a link. The structure starts zeroed, so if
  // the call fails the result is 0, which no comparison in these tests accepts.
  struct stat status {};
  EXPECT_EQ(0, lstat(path.c_str(), &status));
  return static_cast<long long>(status.st_mtim.tv_sec);
}

// Sets a file's times to a day in 2001, as a file would look that nobody touched for years.
void MakeOld(const fs::path& path) {
  // The first entry is the access time, the second the modification time; 1000000000 seconds after
  // the epoch falls in September 2001. A failed ASSERT here leaves only this helper, and the
  // calling test goes on.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW));
}

enum class Planted { kDanglingLink, kLinkToFile, kFifo, kSecondName };

// Each case puts something other than a plain file with a single name at the lock's name, and
// expects the same refusal. The checks after Acquire then look at the target, since a refusal that
// had first created, emptied or touched something would be too late.
TEST(FolderLock, NoLockIsTakenOnWhatOthersPlantAtTheName) {
  struct Case {
    Planted planted;
    const char* why;
  };
  const Case kCases[] = {
      {Planted::kDanglingLink, "a dangling link: nothing is created where it leads"},
      {Planted::kLinkToFile, "a link to a file: the file is neither locked nor touched"},
      {Planted::kFifo, "a FIFO: refused at once, never waited on"},
      {Planted::kSecondName, "a second name of a file elsewhere: its time stays"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    const fs::path name = dir.path() / kLockName;
    const fs::path target = dir.path() / "elsewhere.txt";
    switch (c.planted) {
    case Planted::kDanglingLink:
      fs::create_symlink(target, name);
      break;
    case Planted::kLinkToFile:
      WriteFile(target, "keep");
      fs::create_symlink(target, name);
      break;
    case Planted::kFifo:
      // A blocking open of a FIFO for one direction waits until another process opens the other
      // end. Nobody does so here, so an Acquire that opened it that way would hang the test
      // instead of failing it.
      ASSERT_EQ(0, mkfifo(name.c_str(), 0666));
      break;
    case Planted::kSecondName:
      WriteFile(target, "keep");
      fs::create_hard_link(target, name);
      break;
    }
    // False for the dangling link and the FIFO, true for the other two. Comparing it with the
    // state after Acquire works both ways: a file created through the dangling link shows up, and
    // so does a target that was removed.
    const bool targetThere = fs::exists(target);
    if (targetThere) {
      // Done after the planting. A hard link is the same file under two names, so in the
      // kSecondName case the lock's name shows the old time as well, and a touch through it would
      // show on the target.
      MakeOld(target);
    }
    FolderLock lock;
    int osError = 0;
    EXPECT_EQ(LockOutcome::kNotALockFile, lock.Acquire(name.string().c_str(), &osError));
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(targetThere, fs::exists(target)) << "nothing made or removed through the name";
    if (targetThere) {
      EXPECT_EQ("keep", ReadFile(target));
      EXPECT_EQ(1000000000, ModifiedSeconds(target));
    }
  }
}

// Any account that can open the lock file can hold a lock on it (a read lock needs only reading)
// and keep every run out: the file is the run's account's alone, made so or closed once held.
TEST(FolderLock, LockFileIsClosedToOtherAccounts) {
  struct Case {
    int modeBefore;  // -1: no lock file yet
    const char* why;
  };
  const Case kCases[] = {
      {-1, "made by the run"},
      {0644, "left by an earlier version, open to reading"},
      {0666, "open to anybody"},
      {0600, "already closed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    const fs::path name = dir.path() / kLockName;
    if (c.modeBefore >= 0) {
      WriteFile(name, "");
      ASSERT_EQ(0, chmod(name.c_str(), static_cast<mode_t>(c.modeBefore)));
    }
    FolderLock lock;
    int osError = 0;
    ASSERT_EQ(LockOutcome::kHeld, lock.Acquire(name.string().c_str(), &osError))
        << ErrorText(osError);
    struct stat held {};
    ASSERT_EQ(0, stat(name.c_str(), &held));
    EXPECT_EQ(0600U, held.st_mode & 07777U);
    EXPECT_TRUE(lock.Confirm());
  }
}

TEST(FolderLock, LockFileOfAnotherAccountIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another account; the end-to-end tests run the "
                    "other way round";
  }
  ScopedTempDir dir;
  const fs::path name = dir.path() / kLockName;
  WriteFile(name, "");
  // Any id other than root's 0 will do. Root may open the file whatever its permission bits say,
  // so the refusal has to come from comparing the owner.
  ASSERT_EQ(0, chown(name.c_str(), 65534, 65534));
  FolderLock lock;
  int osError = 0;
  EXPECT_EQ(LockOutcome::kOtherOwner, lock.Acquire(name.string().c_str(), &osError));
  EXPECT_FALSE(lock.IsHeld());
}

// Acquire succeeds in every case, and the change comes afterwards, behind the back of the lock
// object. Confirm therefore has to look at the name again: the open handle alone stays valid
// through all of these changes.
TEST(FolderLock, LockIsConfirmedOnlyWhileItsFileStandsAtTheName) {
  // What housekeeping or a person may do to the lock file while a run holds it.
  enum class Change {
    kNone,
    kRemoved,
    kReplacedByFile,
    kRenamedAway,
    kReplacedByLinkToIt,
    kSecondName
  };
  struct Case {
    Change change;
    bool confirmed;
    const char* why;
  };
  const Case kCases[] = {
      {Change::kNone, true, "untouched"},
      {Change::kRemoved, false, "removed (find -mtime +N -delete)"},
      {Change::kReplacedByFile, false, "removed and made anew: another run may lock that one"},
      {Change::kRenamedAway, false, "moved to another name"},
      {Change::kReplacedByLinkToIt, false, "a link at the name, even to the file locked"},
      {Change::kSecondName, false, "a second name: the name alone no longer tells its folder"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    const fs::path name = dir.path() / kLockName;
    const fs::path moved = dir.path() / "moved";
    FolderLock lock;
    int osError = 0;
    ASSERT_EQ(LockOutcome::kHeld, lock.Acquire(name.string().c_str(), &osError));
    switch (c.change) {
    case Change::kNone:
      break;
    case Change::kRemoved:
      fs::remove(name);
      break;
    case Change::kReplacedByFile:
      // The lock object keeps the removed file open, so the file system cannot give its inode
      // number to the new one. The two files differ in identity although name, content and owner
      // agree.
      fs::remove(name);
      WriteFile(name, "");
      break;
    case Change::kRenamedAway:
      fs::rename(name, moved);
      break;
    case Change::kReplacedByLinkToIt:
      fs::rename(name, moved);
      fs::create_symlink(moved, name);
      break;
    case Change::kSecondName:
      // The name still leads to the locked file, so comparing identities would not notice this
      // change; what differs is the link count, now 2.
      fs::create_hard_link(name, moved);
      break;
    }
    EXPECT_EQ(c.confirmed, lock.Confirm());
    if (c.change == Change::kReplacedByFile) {
      FolderLock second;
      EXPECT_EQ(LockOutcome::kHeld, second.Acquire(name.string().c_str(), &osError))
          << "the new file is free: this is why the first run must stop";
    }
  }
}

TEST(FolderLock, TakingAndConfirmingKeepTheFileYoung) {
  ScopedTempDir dir;
  const fs::path name = dir.path() / kLockName;
  WriteFile(name, "");
  MakeOld(name);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  FolderLock lock;
  int osError = 0;
  ASSERT_EQ(LockOutcome::kHeld, lock.Acquire(name.string().c_str(), &osError));
  // The margin of one second covers a file system clock that lags a little behind the system
  // clock. If now is 100 and the file is stamped from a clock still at 99.998, its whole seconds
  // are 99, which is now - 1.
  EXPECT_GE(ModifiedSeconds(name), now - 1) << "a stale file's old time is gone once it is taken";
  // Made old a second time, because the fresh time left by Acquire would otherwise satisfy the
  // check after Confirm as well.
  MakeOld(name);
  ASSERT_TRUE(lock.Confirm());
  EXPECT_GE(ModifiedSeconds(name), now - 1) << "and again at each confirmation";
}

#else

TEST(FolderLock, HeldLockFileCannotBeRemoved) {
  ScopedTempDir dir;
  const fs::path name = dir.path() / kLockName;
  FolderLock lock;
  int osError = 0;
  ASSERT_EQ(LockOutcome::kHeld, lock.Acquire(name.string().c_str(), &osError));
  // The overload with an error code reports the refusal as false instead of throwing. It gives
  // false for an absent file too, so the successful removal after Release also proves that the
  // file was there all along.
  std::error_code failed;
  EXPECT_FALSE(fs::remove(name, failed)) << "held without delete sharing";
  EXPECT_TRUE(lock.Confirm());
  lock.Release();
  EXPECT_TRUE(fs::remove(name, failed)) << failed.message();
}

#endif

}  // namespace
}  // namespace finvsort::platform
