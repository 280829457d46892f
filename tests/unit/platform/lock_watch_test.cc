// Tests of the lock watch: each change that could take the lock away reaches it without a status
// query, a change elsewhere in the folder does not, and a watch that lost events gives the look
// back to the status queries for good.
#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;
using test::WriteFile;

// WatchedLock::Start takes this name's length off the end of the path text, so a text given there
// has to end in exactly this name.
constexpr char kLockName[] = "~finvsort-lock";

// A lock file in dir/parent/source and the watch on it, made as FolderLock makes its own.
class WatchedLock {
 public:
  // The folder lies two levels below the root, so that a case can rename the folder or its parent
  // and still stay inside the temporary folder.
  explicit WatchedLock(const fs::path& root)
      : folderPath_(root / "parent" / "source"), filePath_(folderPath_ / kLockName) {
    fs::create_directories(folderPath_);
    WriteFile(filePath_, "");
    file_ = open(filePath_.c_str(), O_RDWR | O_CLOEXEC);
    folder_ = open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    text_ = filePath_.string();
  }
  ~WatchedLock() {
    // The watch got both descriptors in its target, so it stops before they are closed; a closed
    // number may soon belong to another file.
    watch.Stop();
    (void)close(file_);
    (void)close(folder_);
  }
  WatchedLock(const WatchedLock&) = delete;
  WatchedLock& operator=(const WatchedLock&) = delete;

  bool Start(const std::string& text) {
    // The target carries a bare pointer to the text. Keeping the text in the member lets that
    // pointer outlive a temporary string given by the caller.
    text_ = text;
    // The last value is the length of the folder part with its slash:
    // "/t/parent/source/~finvsort-lock" has 31 characters, the name 14, so 17 remain.
    return watch.Start(
        LockWatchTarget{file_, folder_, text_.c_str(), text_.size() - std::strlen(kLockName)});
  }
  bool Start() { return Start(text_); }
  const fs::path& folder() const { return folderPath_; }
  const fs::path& file() const { return filePath_; }

  LockWatch watch;

 private:
  // Declared before filePath_, which is built from it: members are initialised in the order of
  // declaration.
  fs::path folderPath_;
  fs::path filePath_;
  std::string text_;
  int file_ = -1;
  int folder_ = -1;
};

struct ChangeCase {
  const char* what;
  std::function<void(const WatchedLock&)> change;
  // What the look after the change must answer. Cases that leave it out expect kChange.
  LockWatch::Seen seen = LockWatch::Seen::kChange;
};

// GoogleTest finds this by the argument's namespace and prints the case's words instead of the
// bytes of the struct.
void PrintTo(const ChangeCase& change, std::ostream* out) {
  *out << change.what;
}

class LockWatchChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(LockWatchChange, ReachesTheWatchAtOnce) {
  ScopedTempDir dir;
  WatchedLock lock(dir.path());
  ASSERT_TRUE(lock.Start());
  EXPECT_EQ(LockWatch::Seen::kChange, lock.watch.Look()) << "the first look is the queries'";
  EXPECT_EQ(LockWatch::Seen::kNothing, lock.watch.Look());
  // Another file made, written and removed in the folder is none of the lock's business.
  WriteFile(lock.folder() / "upload.txt", "bytes");
  fs::remove(lock.folder() / "upload.txt");
  EXPECT_EQ(LockWatch::Seen::kNothing, lock.watch.Look());
  // One look has to drain everything the change queued. Setting time and mode makes two attribute
  // changes, yet the second look below must find nothing.
  GetParam().change(lock);
  EXPECT_EQ(GetParam().seen, lock.watch.Look()) << GetParam().what;
  EXPECT_EQ(LockWatch::Seen::kNothing, lock.watch.Look()) << "each event is told once";
}

INSTANTIATE_TEST_SUITE_P(
    EachChange, LockWatchChange,
    ::testing::Values(
        ChangeCase{"lock removed", [](const WatchedLock& lock) { fs::remove(lock.file()); }},
        ChangeCase{
            "lock renamed away",
            [](const WatchedLock& lock) { fs::rename(lock.file(), lock.folder() / "elsewhere"); }},
        ChangeCase{"lock renamed into another folder",
                   [](const WatchedLock& lock) {
                     fs::rename(lock.file(), lock.folder().parent_path() / "elsewhere");
                   }},
        ChangeCase{"lock replaced by another file",
                   [](const WatchedLock& lock) {
                     // No look comes between making the other file and renaming it, so a single
                     // answer has to cover both. The rename replaces the lock in one step, and its
                     // name is at no moment vacant.
                     WriteFile(lock.folder() / "other", "");
                     fs::rename(lock.folder() / "other", lock.file());
                   }},
        ChangeCase{"second name for the lock",
                   [](const WatchedLock& lock) {
                     // The second name goes into the parent folder, so the source folder gains no
                     // entry. What is left to notice is the lock file's link count, which inotify
                     // reports as an attribute change.
                     fs::create_hard_link(lock.file(), lock.folder().parent_path() / "second");
                   },
                   LockWatch::Seen::kLockFileAttributes},
        ChangeCase{"time and mode set",
                   [](const WatchedLock& lock) {
                     fs::last_write_time(lock.file(), fs::file_time_type::clock::now());
                     fs::permissions(lock.file(), fs::perms::owner_read | fs::perms::owner_write);
                   },
                   LockWatch::Seen::kLockFileAttributes},
        ChangeCase{"source folder renamed",
                   [](const WatchedLock& lock) {
                     fs::rename(lock.folder(), lock.folder().parent_path() / "moved");
                   }},
        ChangeCase{"parent folder renamed",
                   [](const WatchedLock& lock) {
                     const fs::path parent = lock.folder().parent_path();
                     // Neither the lock nor its folder is touched here; only the path text stops
                     // leading to them.
                     fs::rename(parent, parent.parent_path() / "moved");
                   }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c) {
        // GoogleTest allows only letters, digits and underscores in these names: "lock removed"
        // becomes "lock_removed". Two cases with the same words would clash.
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
      }
      return name;
    });

// The system's queue holds this many events; beyond it, it drops them and says so.
int QueuedEventLimit() {
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  // Stays 0 when the file cannot be opened, which the caller takes as unknown and skips.
  int events = 0;
  limit >> events;
  return events;
}

TEST(LockWatch, OverflowGivesTheLookBackToTheStatusQueries) {
  const int limit = QueuedEventLimit();
  if (limit <= 0 || limit > 200000) {
    GTEST_SKIP() << "the inotify queue limit (" << limit << ") is unknown or too large to fill";
  }
  ScopedTempDir dir;
  FolderLock lock;
  int osError = 0;
  const fs::path folder = dir.path() / "source";
  fs::create_directory(folder);
  ASSERT_EQ(LockOutcome::kHeld,
            lock.Acquire((dir.FolderText() + "source/" + kLockName).c_str(), &osError));
  ASSERT_TRUE(lock.IsWatched());
  EXPECT_TRUE(lock.ConfirmBeforeName());
  // Each file made and removed is two events in the folder's queue: fill it past its end.
  const fs::path filler = folder / "filler";
  // With a limit of 16384 this makes 8208 rounds, or 16416 events, 32 more than fit. Making and
  // removing alternate, so inotify finds no equal neighbours to merge. The lock must not be asked
  // inside the loop, since a look would empty the queue.
  for (int i = 0; i < limit / 2 + 16; ++i) {
    WriteFile(filler, "");
    fs::remove(filler);
  }
  // The removal's own event finds the queue full and is dropped: only the queries can tell.
  fs::remove(folder / kLockName);
  EXPECT_FALSE(lock.ConfirmBeforeName());
  EXPECT_FALSE(lock.IsWatched()) << "a watch that lost events is not asked again";
  WriteFile(folder / kLockName, "");
  EXPECT_FALSE(lock.ConfirmBeforeName()) << "another file at the name";
}

TEST(LockWatch, FolderLockAsksTheWatchAndFallsBackWhenItSpeaks) {
  ScopedTempDir dir;
  FolderLock lock;
  int osError = 0;
  ASSERT_EQ(LockOutcome::kHeld, lock.Acquire((dir.FolderText() + kLockName).c_str(), &osError));
  ASSERT_TRUE(lock.IsWatched());
  EXPECT_TRUE(lock.ConfirmBeforeName());
  EXPECT_TRUE(lock.Confirm()) << "its own time stamp is an attribute change";
  // The first call may still meet the event of Confirm's time stamp and has to see that the lock
  // is intact; the second follows with nothing changed in between.
  EXPECT_TRUE(lock.ConfirmBeforeName());
  EXPECT_TRUE(lock.ConfirmBeforeName());
  fs::create_hard_link(dir.path() / kLockName, dir.path() / "second");
  EXPECT_FALSE(lock.ConfirmBeforeName()) << "a second name, told by the file's link count";
  fs::remove(dir.path() / "second");
  // A refusal does not stick: with the link count back at one, the same lock confirms again.
  EXPECT_TRUE(lock.ConfirmBeforeName());
  fs::remove(dir.path() / kLockName);
  EXPECT_FALSE(lock.ConfirmBeforeName());
  lock.Release();
  EXPECT_FALSE(lock.IsWatched());
}

TEST(LockWatch, LinkOnThePathTextStartsNoWatch) {
  ScopedTempDir dir;
  WatchedLock lock(dir.path());
  // The link leads to the very file and folder whose descriptors the watch gets, so only the route
  // in the text can be the reason for the refusal.
  fs::create_directory_symlink(lock.folder().parent_path(), dir.path() / "link");
  const std::string text = (dir.path() / "link" / "source" / kLockName).string();
  EXPECT_FALSE(lock.Start(text)) << "a link swapped on the way would tell the watch nothing";
  EXPECT_FALSE(lock.watch.IsRunning());
  // The answer differs from kNothing, so a caller cannot take the silence of a watch that does not
  // run for proof that the lock stands.
  EXPECT_EQ(LockWatch::Seen::kNotWatching, lock.watch.Look());
}

}  // namespace
}  // namespace finvsort::platform
#endif  // __linux__
