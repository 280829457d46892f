// Tests of the folders a POSIX run keeps open: the checked walk that follows only links of root or
// of the run's own account, the files made in an open folder after a link was swapped in on its
// path, and the lock and the run log, whose folders are walked alike. Links of another account are
// made by root and handed to nobody (65534) with lchown; without root these tests skip.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

constexpr uid_t kNobody = 65534;

// A link at path to target, owned by owner.
void Plant(const fs::path& path, const std::string& target, uid_t owner) {
  fs::create_symlink(target, path);
  ASSERT_EQ(0, lchown(path.c_str(), owner, owner)) << path;
}

class PosixFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "not root: no link can be handed to another account (lchown)";
    }
    fs::create_directories(dir_.path() / "real" / "sub");
    WriteFile(dir_.path() / "real" / "file", "x");
  }
  std::string Path(const std::string& relative) const { return dir_.FolderText() + relative; }

  ScopedTempDir dir_;
};

TEST_F(PosixFolders, WalkFollowsOnlyTrustedLinks) {
  // (planted links: name, target, owner), the folder opened, create, outcome, error number
  struct Case {
    const char* why;
    const char* link;
    const char* target;
    uid_t owner;
    const char* folder;
    bool create;
    FolderHandle::OpenOutcome outcome;
    int error;
  };
  using Outcome = FolderHandle::OpenOutcome;
  const Case cases[] = {
      {"a plain folder", nullptr, nullptr, 0, "real/sub", false, Outcome::kOpened, 0},
      {"a missing last level is made", nullptr, nullptr, 0, "real/new", true, Outcome::kOpened, 0},
      {"a missing last level without create", nullptr, nullptr, 0, "real/none", false,
       Outcome::kFailed, ENOENT},
      {"a missing parent", nullptr, nullptr, 0, "none/sub", true, Outcome::kFailed, ENOENT},
      {"a file holds the name", nullptr, nullptr, 0, "real/file", true, Outcome::kHeldByFile, 0},
      {"root's link above the folder", "up", "real", 0, "up/sub", false, Outcome::kOpened, 0},
      {"root's link as the folder", "last", "real/sub", 0, "last", false, Outcome::kOpened, 0},
      {"another account's link above the folder", "up", "real", kNobody, "up/sub", true,
       Outcome::kFailed, ELOOP},
      {"another account's link as the folder", "last", "real/sub", kNobody, "last", true,
       Outcome::kFailed, ELOOP},
      {"another account's link to a file", "last", "real/file", kNobody, "last", true,
       Outcome::kFailed, ELOOP},
      {"another account's dangling link is not made a folder", "last", "real/gone", kNobody, "last",
       true, Outcome::kFailed, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.link != nullptr) {
      Plant(dir_.path() / c.link, Path(c.target), c.owner);
    }
    FolderHandle folder;
    int osError = 0;
    EXPECT_EQ(c.outcome, folder.Open(Path(c.folder).c_str(), c.create, &osError));
    EXPECT_EQ(c.outcome == Outcome::kOpened, folder.IsOpen());
    if (c.outcome == Outcome::kFailed) {
      EXPECT_EQ(c.error, osError);
    }
    if (c.link != nullptr) {
      fs::remove(dir_.path() / c.link);
    }
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "real" / "gone")) << "nothing made behind a link";
}

// A folder of another account counts only where no account but root or the run's own could have
// put it: the folder that holds it decides, by its owner and by who else may write it.
TEST_F(PosixFolders, FolderOfAnotherAccountCountsOnlyWhereNoOtherCouldHavePutIt) {
  using Outcome = FolderHandle::OpenOutcome;
  struct Case {
    const char* why;
    unsigned holderMode;
    uid_t holderOwner;
    uid_t folderOwner;
    Outcome outcome;
  };
  const Case cases[] = {
      {"another account's folder in root's folder", 0755, 0, kNobody, Outcome::kOpened},
      {"root's folder in a folder anyone may write", 0777, 0, 0, Outcome::kOpened},
      {"root's folder in a folder of another account", 0755, kNobody, 0, Outcome::kOpened},
      {"another account's folder in a folder anyone may write", 0777, 0, kNobody,
       Outcome::kPlacedByOther},
      {"... in a sticky one", 01777, 0, kNobody, Outcome::kPlacedByOther},
      {"... in one its group may write", 0775, 0, kNobody, Outcome::kPlacedByOther},
      {"... in a folder of another account", 0755, kNobody, kNobody, Outcome::kPlacedByOther},
  };
  const fs::path holder = dir_.path() / "holder";
  const fs::path box = holder / "box";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::create_directories(box);
    ASSERT_EQ(0, chown(box.c_str(), c.folderOwner, c.folderOwner));
    ASSERT_EQ(0, chown(holder.c_str(), c.holderOwner, c.holderOwner));
    ASSERT_EQ(0, chmod(holder.c_str(), c.holderMode));
    FolderHandle folder;
    int osError = 0;
    EXPECT_EQ(c.outcome, folder.Open(Path("holder/box").c_str(), false, &osError));
    EXPECT_EQ(c.outcome == Outcome::kOpened, folder.IsOpen());
    FolderHandle ofFile;
    EXPECT_EQ(c.outcome, ofFile.OpenHolderOf(Path("holder/box/history.db").c_str(), &osError))
        << "the folder of a file is opened and checked as a folder is";
    fs::remove_all(holder);
  }
}

TEST_F(PosixFolders, TrustedLinkThatLeadsThroughAnotherAccountsLinkFails) {
  Plant(dir_.path() / "theirs", Path("real"), kNobody);
  Plant(dir_.path() / "ours", "theirs/sub", 0);  // relative to the folder the link stands in
  FolderHandle folder;
  int osError = 0;
  EXPECT_EQ(FolderHandle::OpenOutcome::kFailed, folder.Open(Path("ours").c_str(), true, &osError));
  EXPECT_EQ(ELOOP, osError);
}

// The run opened the folder; then the uploader moves it away and puts its own link there. What is
// made in the open folder lands in the folder that was opened, not where the link leads.
TEST_F(PosixFolders, FilesMadeInAnOpenFolderIgnoreALinkSwappedIn) {
  fs::create_directories(dir_.path() / "elsewhere" / "sub");
  FolderHandle folder;
  int osError = 0;
  const std::string text = Path("real/sub/");
  ASSERT_EQ(FolderHandle::OpenOutcome::kOpened, folder.Open(text.c_str(), false, &osError));
  fs::rename(dir_.path() / "real", dir_.path() / "moved");
  Plant(dir_.path() / "real", Path("elsewhere"), kNobody);

  StagedFile staged;
  ASSERT_TRUE(staged.Create(folder, text.c_str(), &osError)) << osError;
  ASSERT_TRUE(staged.Write("message", 7, &osError));
  ASSERT_TRUE(staged.FinishWriting(&osError));
  ASSERT_TRUE(staged.Name((text + "m.xml").c_str(), &osError)) << osError;
  OutputFile probe;
  ASSERT_TRUE(probe.CreateFresh(folder, "probe", ContentMode::kText, &osError));
  ASSERT_TRUE(probe.Close(&osError));

  EXPECT_EQ("message", ReadFile(dir_.path() / "moved" / "sub" / "m.xml"));
  EXPECT_TRUE(fs::exists(dir_.path() / "moved" / "sub" / "probe"));
  EXPECT_TRUE(folder.RemoveFile("probe", &osError));
  EXPECT_FALSE(fs::exists(dir_.path() / "moved" / "sub" / "probe"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere" / "sub")) << "nothing where the link leads";
}

// The journal, the removals, the listing and the flush go by path: their folder is walked as a
// folder path is.
TEST_F(PosixFolders, CallsByPathNeverGoBehindAnotherAccountsLink) {
  Plant(dir_.path() / "up", Path("real"), kNobody);
  FileIdentity identity;
  int osError = 0;
  ASSERT_TRUE(IdentityOfPath(Path("real/file").c_str(), &identity, &osError));
  bool changed = false;
  EXPECT_FALSE(RemoveIfSame(Path("up/file").c_str(), identity, &changed, &osError));
  EXPECT_EQ(ELOOP, osError);
  osError = 0;
  EXPECT_FALSE(RemoveOwnFile(Path("up/file").c_str(), &osError));
  EXPECT_EQ(ELOOP, osError);
  osError = 0;
  JournalFile journal;
  EXPECT_FALSE(journal.Open(Path("up/journal").c_str(), true, &osError));
  EXPECT_EQ(ELOOP, osError);
  FolderListing listing;
  EXPECT_FALSE(listing.Open(Path("up/*").c_str())) << "nothing listed behind the link";
  EXPECT_FALSE(SyncFileSystem(Path("up/").c_str(), &osError));
  EXPECT_TRUE(fs::exists(dir_.path() / "real" / "file"));
  EXPECT_FALSE(fs::exists(dir_.path() / "real" / "journal"));
  // Through root's own link all three work as before.
  Plant(dir_.path() / "ours", Path("real"), 0);
  EXPECT_TRUE(journal.Open(Path("ours/journal").c_str(), true, &osError)) << osError;
  journal.Close();
  EXPECT_TRUE(listing.Open(Path("ours/j*").c_str()));
  EXPECT_TRUE(SyncFileSystem(Path("ours/").c_str(), &osError)) << osError;
  EXPECT_TRUE(RemoveOwnFile(Path("ours/journal").c_str(), &osError)) << osError;
  EXPECT_TRUE(RemoveIfSame(Path("ours/file").c_str(), identity, &changed, &osError)) << osError;
  EXPECT_FALSE(fs::exists(dir_.path() / "real" / "file"));
}

// The lock's folder is walked as any folder is: behind another account's link no lock file is
// made, whether the path is given whole or the folder was opened first.
TEST_F(PosixFolders, LockIsTakenOnlyThroughTrustedLinks) {
  struct Case {
    const char* why;
    uid_t owner;  // of the link "up" to "real"
    bool openFirst;
    LockOutcome outcome;
    int error;
  };
  const Case cases[] = {
      {"root's link, the path given whole", 0, false, LockOutcome::kHeld, 0},
      {"root's link, the folder opened first", 0, true, LockOutcome::kHeld, 0},
      {"another account's link, the path given whole", kNobody, false, LockOutcome::kFailed, ELOOP},
      {"another account's link, the folder opened first", kNobody, true, LockOutcome::kFailed,
       ELOOP},
  };
  const fs::path lockFile = dir_.path() / "real" / "sub" / "~finvsort-lock";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Plant(dir_.path() / "up", Path("real"), c.owner);
    FolderLock lock;
    int osError = 0;
    if (c.openFirst) {
      FolderHandle folder;
      const FolderHandle::OpenOutcome opened = folder.Open(Path("up/sub/").c_str(), true, &osError);
      EXPECT_EQ(c.outcome == LockOutcome::kHeld, opened == FolderHandle::OpenOutcome::kOpened);
      if (opened == FolderHandle::OpenOutcome::kOpened) {
        EXPECT_EQ(c.outcome, lock.Acquire(folder, "~finvsort-lock", &osError));
        EXPECT_EQ(Path("up/sub/~finvsort-lock"), lock.Path());
      }
    } else {
      EXPECT_EQ(c.outcome, lock.Acquire(Path("up/sub/~finvsort-lock").c_str(), &osError));
    }
    EXPECT_EQ(c.outcome == LockOutcome::kHeld, lock.IsHeld());
    if (c.outcome == LockOutcome::kHeld) {
      EXPECT_TRUE(lock.Confirm());
    } else {
      EXPECT_EQ(c.error, osError);
    }
    EXPECT_EQ(c.outcome == LockOutcome::kHeld, fs::exists(lockFile)) << "nothing behind the link";
    lock.Release();
    fs::remove(lockFile);
    fs::remove(dir_.path() / "up");
  }
}

// The lock is made in the folder that was opened, whatever its path leads to since; and it holds
// only while the path leads there, since the run reaches its source files by that path.
TEST_F(PosixFolders, LockIsMadeInTheOpenFolderAndHoldsWhileItsPathLeadsThere) {
  fs::create_directories(dir_.path() / "elsewhere" / "sub");
  FolderHandle folder;
  int osError = 0;
  ASSERT_EQ(FolderHandle::OpenOutcome::kOpened,
            folder.Open(Path("real/sub/").c_str(), false, &osError));
  fs::rename(dir_.path() / "real", dir_.path() / "moved");
  Plant(dir_.path() / "real", Path("elsewhere"), kNobody);
  FolderLock lock;
  ASSERT_EQ(LockOutcome::kHeld, lock.Acquire(folder, "~finvsort-lock", &osError)) << osError;
  folder.Close();  // the lock keeps a folder of its own
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "moved" / "sub" / "~finvsort-lock"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere" / "sub")) << "nothing where the link leads";
  EXPECT_FALSE(lock.Confirm()) << "the folder's path leads elsewhere now";
  // The folder back under its path: the lock holds again.
  fs::remove(dir_.path() / "real");
  fs::rename(dir_.path() / "moved", dir_.path() / "real");
  EXPECT_TRUE(lock.Confirm());
  // Moved away and another folder made in its place, with a lock file of its own in it.
  fs::rename(dir_.path() / "real", dir_.path() / "moved");
  fs::create_directories(dir_.path() / "real" / "sub");
  WriteFile(dir_.path() / "real" / "sub" / "~finvsort-lock", "");
  EXPECT_FALSE(lock.Confirm()) << "another run may lock the new folder";
}

// The run log's folder is walked as any folder is: behind another account's link no log and no
// temporary log is made, and an old log there stays as it was.
TEST_F(PosixFolders, LogIsMadeOnlyThroughTrustedLinks) {
  struct Case {
    const char* why;
    uid_t owner;  // of the link "up" to "real"
    bool made;
  };
  const Case cases[] = {
      {"root's link", 0, true},
      {"another account's link", kNobody, false},
  };
  const fs::path log = dir_.path() / "real" / "Log.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteFile(log, "old");
    Plant(dir_.path() / "up", Path("real"), c.owner);
    OutputFile file;
    int osError = 0;
    EXPECT_EQ(c.made,
              file.CreateByReplacing(Path("up/Log.txt").c_str(), Path("up/~finvsort-log").c_str(),
                                     ContentMode::kText, &osError));
    if (c.made) {
      EXPECT_TRUE(file.Write("new", 3, &osError));
      EXPECT_TRUE(file.Close(&osError));
    } else {
      EXPECT_EQ(ELOOP, osError);
    }
    EXPECT_EQ(c.made ? "new" : "old", ReadFile(log));
    EXPECT_FALSE(fs::exists(dir_.path() / "real" / "~finvsort-log"));
    fs::remove(dir_.path() / "up");
  }
}

TEST_F(PosixFolders, SourceFileBehindAnotherAccountsLinkIsNotOpened) {
  struct Case {
    const char* why;
    uid_t owner;
    InputFile::OpenOutcome outcome;
  };
  const Case cases[] = {
      {"root's link is the file", 0, InputFile::OpenOutcome::kOpened},
      {"another account's link is never followed", kNobody, InputFile::OpenOutcome::kForeignLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Plant(dir_.path() / "real" / "x.txt", Path("real/file"), c.owner);
    InputFile file;
    int osError = 0;
    EXPECT_EQ(c.outcome, file.OpenUnlessBeingWritten(Path("real/x.txt").c_str(), &osError));
    EXPECT_EQ(c.outcome == InputFile::OpenOutcome::kOpened, file.IsOpen());
    fs::remove(dir_.path() / "real" / "x.txt");
  }
}

}  // namespace
}  // namespace finvsort::platform

#endif  // _WIN32
