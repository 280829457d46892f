// The run lock on POSIX: an open file description lock on a lock file in the source folder, taken
// only on a regular file of the run's own account that stands at the lock's name, and confirmed
// there before each step that must not be made twice.
//
// Design note: a lock on a file says nothing about the name once the file is removed or replaced
// (by hand, or by housekeeping that deletes old files), since the next run then creates and locks
// a new file there. So the lock is taken through no link, checked after locking against what the
// name shows (device and inode), and confirmed again by the holder, which also keeps the file's
// time current so that removal by age never comes to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_posix_support.h"

namespace finvsort::platform {

using posix::kLocalPathCapacity;
using posix::ToDescriptor;
using posix::ToLocalPath;

namespace {

// How often Acquire starts anew when the entry at the name went or changed under it.
constexpr int kLockAttempts = 8;

// Opens what stands at the lock's name for locking: creates the file when nothing is there, else
// opens the regular file there, never through a link and never opening anything else (a FIFO or
// a device could block or act on the open). kHeld with *descriptor open; kFailed with *vanished
// when the entry seen went before it was opened, which is a reason to try again.
LockOutcome OpenLockFile(const char* local, int* descriptor, bool* vanished, int* osError) {
  *vanished = false;
  *descriptor = open(local, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (*descriptor >= 0) {
    return LockOutcome::kHeld;
  }
  if (errno != EEXIST) {
    *osError = errno;
    return LockOutcome::kFailed;
  }
  struct stat entry {};
  if (lstat(local, &entry) != 0) {
    *vanished = errno == ENOENT;
    *osError = errno;
    return LockOutcome::kFailed;
  }
  if (!S_ISREG(entry.st_mode)) {
    return LockOutcome::kNotALockFile;
  }
  *descriptor = open(local, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (*descriptor < 0) {
    *vanished = errno == ENOENT;
    *osError = errno;
    // A link put there since the look is as much not a lock file as the one seen before.
    return errno == ELOOP ? LockOutcome::kNotALockFile : LockOutcome::kFailed;
  }
  return LockOutcome::kHeld;
}

// Whether the open file is one the lock may be taken on: a regular file with no other name (a
// hard link could make the lock's time stamp land on a file elsewhere) that belongs to the
// process's effective user (a file another account can replace or hold open is no lock of ours).
LockOutcome CheckLockFile(int descriptor, int* osError) {
  struct stat held {};
  if (fstat(descriptor, &held) != 0) {
    *osError = errno;
    return LockOutcome::kFailed;
  }
  if (!S_ISREG(held.st_mode) || held.st_nlink != 1) {
    return LockOutcome::kNotALockFile;
  }
  return held.st_uid == geteuid() ? LockOutcome::kHeld : LockOutcome::kOtherOwner;
}

// Locks the whole file for writing, without waiting.
LockOutcome LockWholeFile(int descriptor, int* osError) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open file description lock belongs to this open, not to the process, and is not lost when
  // some other descriptor of the same file is closed; where it is missing, a process lock does.
  int outcome = fcntl(descriptor, F_OFD_SETLK, &lock);
  if (outcome != 0 && errno == EINVAL) {
    outcome = fcntl(descriptor, F_SETLK, &lock);
  }
  if (outcome == 0) {
    return LockOutcome::kHeld;
  }
  *osError = errno;
  return errno == EAGAIN || errno == EACCES ? LockOutcome::kBusy : LockOutcome::kFailed;
}

// Whether the entry at local is the open file itself: the same device and inode, and the file
// not unlinked meanwhile.
bool SameFileAtName(int descriptor, const char* local) {
  struct stat held {};
  struct stat named {};
  return fstat(descriptor, &held) == 0 && lstat(local, &named) == 0 && held.st_nlink > 0 &&
         S_ISREG(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Closes a descriptor on every path out, unless it is kept.
class DescriptorGuard {
 public:
  explicit DescriptorGuard(int descriptor) : descriptor_(descriptor) {}
  DescriptorGuard(const DescriptorGuard&) = delete;
  DescriptorGuard& operator=(const DescriptorGuard&) = delete;
  ~DescriptorGuard() {
    if (descriptor_ >= 0) {
      (void)close(descriptor_);
    }
  }
  int Keep() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

}  // namespace

LockOutcome FolderLock::Acquire(const char* path, int* osError) {
  Release();
  const std::size_t length = std::strlen(path);
  char local[kLocalPathCapacity];
  if (length >= sizeof path_) {
    *osError = ENAMETOOLONG;
    return LockOutcome::kFailed;
  }
  if (!ToLocalPath(path, local, osError)) {
    return LockOutcome::kFailed;
  }
  std::memcpy(path_, path, length + 1);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int descriptor = -1;
    int error = 0;
    bool vanished = false;
    LockOutcome outcome = OpenLockFile(local, &descriptor, &vanished, &error);
    if (vanished) {
      continue;
    }
    DescriptorGuard guard(descriptor);
    if (outcome == LockOutcome::kHeld) {
      outcome = CheckLockFile(descriptor, &error);
    }
    if (outcome == LockOutcome::kHeld) {
      outcome = LockWholeFile(descriptor, &error);
    }
    if (outcome != LockOutcome::kHeld) {
      *osError = error != 0 ? error : *osError;
      return outcome;
    }
    // The file may have been removed or replaced between the open and the lock, and another run
    // may hold a lock on the file now at the name: this lock counts only on that very file.
    if (SameFileAtName(descriptor, local)) {
      (void)futimens(descriptor, nullptr);  // a stale file's old time would invite housekeeping
      handle_ = guard.Keep();
      return LockOutcome::kHeld;
    }
  }
  *osError = EAGAIN;  // the name kept changing under the lock
  return LockOutcome::kFailed;
}

bool FolderLock::StandsAtName() const {
  char local[kLocalPathCapacity];
  int osError = 0;
  return handle_ >= 0 && ToLocalPath(path_, local, &osError) &&
         SameFileAtName(ToDescriptor(handle_), local);
}

bool FolderLock::Confirm() {
  if (handle_ < 0) {
    return false;
  }
  // The time first: a file removed right after it is caught by the look that follows.
  (void)futimens(ToDescriptor(handle_), nullptr);
  return StandsAtName();
}

void FolderLock::Release() {
  if (handle_ >= 0) {
    (void)close(ToDescriptor(handle_));  // closing the description releases its lock
    handle_ = -1;
  }
}

}  // namespace finvsort::platform
