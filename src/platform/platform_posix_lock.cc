// The run lock on POSIX: an open file description lock on a lock file in the source folder, taken
// only on a regular file of the run's own account that stands at the lock's name, and confirmed
// there before each step that must not be made twice.
//
// Design note: a lock on a file says nothing about the name once the file is removed or replaced
// (by hand, or by housekeeping that deletes old files), since the next run then creates and locks
// a new file there. So the lock is taken through no link, checked after locking against what the
// name shows (device and inode), and confirmed again by the holder, which also keeps the file's
// time current so that removal by age never comes to it. Every step is taken relative to the
// folder that the checked walk opened (platform_folders.h), never by a path text that a link
// planted on the way could turn elsewhere; and since the run reaches its source files by the
// folder's text, the holder also confirms that the text still leads to the folder it locked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/path_parts.h"
#include "platform/platform.h"
#include "platform/platform_posix_support.h"

namespace finvsort::platform {

using posix::kLocalPathCapacity;
using posix::ToDescriptor;
using posix::ToLocalPath;

namespace {

// How often Acquire starts anew when the entry at the name went or changed under it.
constexpr int kLockAttempts = 8;

// The lock file's mode: only the run's account may open it. A file that another account can open
// is one it can lock too (a read lock needs no more than reading), and every run would then find
// the folder busy for as long as that account liked, even in a sticky folder that it may write to.
constexpr mode_t kLockFileMode = S_IRUSR | S_IWUSR;

// Opens what stands at the lock's name in folder for locking: creates the file when nothing is
// there, else opens the regular file of the run's account there, never through a link and never
// opening anything else (a FIFO or a device could block or act on the open, and another account's
// file is not the run's to touch). kHeld with *descriptor open; kFailed with *vanished when the
// entry seen went before it was opened, which is a reason to try again.
LockOutcome OpenLockFile(int folder, const char* name, int* descriptor, bool* vanished,
                         int* osError) {
  *vanished = false;
  *descriptor =
      openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
  if (*descriptor >= 0) {
    return LockOutcome::kHeld;
  }
  if (errno != EEXIST) {
    *osError = errno;
    return LockOutcome::kFailed;
  }
  struct stat entry {};
  if (fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    *vanished = errno == ENOENT;
    *osError = errno;
    return LockOutcome::kFailed;
  }
  if (!S_ISREG(entry.st_mode)) {
    return LockOutcome::kNotALockFile;
  }
  if (entry.st_uid != geteuid()) {
    return LockOutcome::kOtherOwner;  // (CheckLockFile asks again of the file that was opened)
  }
  *descriptor = openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

// Takes from a held lock file every right of other accounts, which a file left by an earlier
// version (mode 0644) still gives: from now on no other account can open it to hold it. One that
// opened it before keeps that open, as POSIX has it; that can only make a run find the folder
// busy, never let two runs in. Best effort: a file system that keeps no modes refuses the change,
// and the lock holds all the same.
void CloseToOthers(int descriptor) {
  struct stat held {};
  if (fstat(descriptor, &held) == 0 && (held.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    (void)fchmod(descriptor, held.st_mode & kLockFileMode);
  }
}

// Whether an entry, looked at without following a link, is the open file itself.
bool IsHeldFile(const struct stat& held, const struct stat& entry) {
  return S_ISREG(entry.st_mode) && held.st_dev == entry.st_dev && held.st_ino == entry.st_ino;
}

// Whether the entry at name in folder is the open file itself: the same device and inode, and the
// file not unlinked meanwhile.
bool SameFileAtName(int descriptor, int folder, const char* name) {
  struct stat held {};
  struct stat named {};
  return fstat(descriptor, &held) == 0 && held.st_nlink > 0 &&
         fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && IsHeldFile(held, named);
}

// Takes the lock on name in folder: the descriptor of the locked file in *locked, for kHeld.
LockOutcome LockIn(int folder, const char* name, int* locked, int* osError) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int descriptor = -1;
    int error = 0;
    bool vanished = false;
    LockOutcome outcome = OpenLockFile(folder, name, &descriptor, &vanished, &error);
    if (vanished) {
      continue;
    }
    posix::ScopedDescriptor opened(descriptor);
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
    if (SameFileAtName(descriptor, folder, name)) {
      (void)futimens(descriptor, nullptr);  // a stale file's old time would invite housekeeping
      CloseToOthers(descriptor);
      *locked = opened.Release();
      return LockOutcome::kHeld;
    }
  }
  *osError = EAGAIN;  // the name kept changing under the lock
  return LockOutcome::kFailed;
}

}  // namespace

LockOutcome FolderLock::Acquire(const FolderHandle& folder, const char* name, int* osError) {
  Release();
  const std::size_t folderLength = std::strlen(folder.path_);
  const std::size_t nameLength = std::strlen(name);
  if (folderLength + nameLength >= sizeof path_) {
    *osError = ENAMETOOLONG;
    return LockOutcome::kFailed;
  }
  std::memcpy(path_, folder.path_, folderLength);
  std::memcpy(path_ + folderLength, name, nameLength + 1);
  if (!folder.IsOpen()) {
    *osError = EBADF;
    return LockOutcome::kFailed;
  }
  // The lock keeps a folder descriptor of its own: the handle it was given may be closed first.
  const int ownFolder = fcntl(ToDescriptor(folder.handle_), F_DUPFD_CLOEXEC, 0);
  if (ownFolder < 0) {
    *osError = errno;
    return LockOutcome::kFailed;
  }
  posix::ScopedDescriptor folderGuard(ownFolder);
  int locked = -1;
  const LockOutcome outcome = LockIn(ownFolder, name, &locked, osError);
  if (outcome == LockOutcome::kHeld) {
    struct stat held {};
    if (fstat(locked, &held) != 0) {
      *osError = errno;
      (void)close(locked);
      return LockOutcome::kFailed;
    }
    handle_ = locked;
    folder_ = folderGuard.Release();
    heldDevice_ = static_cast<std::uint64_t>(held.st_dev);
    heldFile_ = static_cast<std::uint64_t>(held.st_ino);
    // A watch that cannot be had leaves the look before each name to the status queries.
    char local[kLocalPathCapacity];
    int ignored = 0;
    if (ToLocalPath(path_, local, &ignored)) {
      (void)watch_.Start(LockWatchTarget{handle_, folder_, local, NameStart(local)});
    }
  }
  return outcome;
}

// The file at its name in the folder locked, and the file at the end of the path text: the text
// still leads to that folder, since a file of one name stands in one folder alone. The look by the
// text needs no descriptor (a run short of them must still be able to ask) and never acts on what
// it finds; whether a link on the way may be followed is for the calls that open files there to
// decide, and each of them walks the text itself.
bool FolderLock::StandsAtName() const {
  if (handle_ < 0 || folder_ < 0) {
    return false;
  }
  char local[kLocalPathCapacity];
  int error = 0;
  if (!ToLocalPath(path_, local, &error)) {
    return false;
  }
  // The held file's device and inode never change while it is open, so they are compared as
  // noted when the lock was taken; the entry at the name, being that file, tells its link count
  // (one: not removed, and no other name made for it).
  struct stat held {};
  held.st_dev = static_cast<dev_t>(heldDevice_);
  held.st_ino = static_cast<ino_t>(heldFile_);
  struct stat named {};
  struct stat reached {};
  const char* name = local + NameStart(local);
  return fstatat(ToDescriptor(folder_), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         IsHeldFile(held, named) && named.st_nlink == 1 && lstat(local, &reached) == 0 &&
         IsHeldFile(held, reached);
}

bool FolderLock::ConfirmBeforeName() {
  switch (watch_.Look()) {
  case LockWatch::Seen::kNothing:
    return handle_ >= 0;
  case LockWatch::Seen::kLockFileAttributes: {
    // Nothing moved at the name or on the path: the file there is still the one held, and only
    // a second name (or the loss of its one name) would count.
    struct stat held {};
    return handle_ >= 0 && fstat(ToDescriptor(handle_), &held) == 0 && held.st_nlink == 1;
  }
  case LockWatch::Seen::kChange:
  case LockWatch::Seen::kNotWatching:
    break;
  }
  return StandsAtName();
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
  watch_.Stop();
  if (handle_ >= 0) {
    (void)close(ToDescriptor(handle_));  // closing the description releases its lock
    handle_ = -1;
  }
  if (folder_ >= 0) {
    (void)close(ToDescriptor(folder_));
    folder_ = -1;
  }
}

}  // namespace finvsort::platform
