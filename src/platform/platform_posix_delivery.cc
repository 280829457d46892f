// The delivery primitives on POSIX: staged files named only when whole, file system flushes, the
// run lock and file identities. The journal file lives in platform_posix_journal.cc.
//
// Design note: a staged file is an unnamed file (O_TMPFILE) in its target folder and is named with
// linkat through /proc/self/fd, which fails with EEXIST when the name exists; nothing of it is
// visible before, and a crash leaves nothing behind. Where the file system has no O_TMPFILE, the
// file gets a temporary name with the own-file prefix and is renamed with RENAME_NOREPLACE (or,
// where even that is missing, linked and unlinked), which equally never replaces an entry.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_posix_support.h"
#include "platform/storage_observer.h"

namespace finvsort::platform {

using posix::kLocalPathCapacity;
using posix::SyncData;
using posix::ToDescriptor;
using posix::ToLocalPath;
using posix::WriteAll;

namespace {

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void FillIdentity(const struct stat& status, FileIdentity* identity) {
  identity->device = static_cast<std::uint64_t>(status.st_dev);
  identity->fileId = static_cast<std::uint64_t>(status.st_ino);
  identity->size = static_cast<FilePosition>(status.st_size);
  identity->modified = Nanoseconds(status.st_mtim);
}

// A folder opened for a flush, closed on every path.
class OpenFolder {
 public:
  explicit OpenFolder(const char* local)
      : descriptor_(open(local[0] == '\0' ? "." : local, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (descriptor_ >= 0) {
      (void)close(descriptor_);
    }
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Builds a temporary name of the own-file prefix in folder: unique within this process by its
// counter and between processes by the process id; O_EXCL settles the rest.
// false, with ENAMETOOLONG, when the folder leaves no room for it.
bool BuildTemporaryName(const char* folder, char* path, std::size_t capacity, int* osError) {
  static unsigned long counter = 0;
  ++counter;
  const std::size_t folderLength = std::strlen(folder);
  constexpr std::size_t kNameRoom = 64;  // the prefix, a process id, a counter and ".tmp"
  if (folderLength + kNameRoom > capacity) {
    *osError = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path, folder, folderLength + 1);
  (void)std::snprintf(path + folderLength, kNameRoom, "%s%ld-%lu.tmp", kReservedNamePrefix,
                      static_cast<long>(getpid()), counter);
  return true;
}

// Gives a named temporary file its final name without replacing anything.
bool RenameNoReplace(const char* from, const char* to, int* osError) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    *osError = errno;
    return false;
  }
  // No RENAME_NOREPLACE here: a hard link fails on an existing name just the same.
  if (link(from, to) != 0) {
    *osError = errno;
    return false;
  }
  (void)unlink(from);
  return true;
}

}  // namespace

// ---- Identities and removal ----

bool InputFile::Identity(FileIdentity* identity, int* osError) const {
  struct stat status {};
  if (fstat(ToDescriptor(handle_), &status) != 0) {
    *osError = errno;
    return false;
  }
  FillIdentity(status, identity);
  return true;
}

bool IdentityOfPath(const char* path, FileIdentity* identity, int* osError) {
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  struct stat status {};
  if (stat(local, &status) != 0) {
    *osError = errno;
    return false;
  }
  FillIdentity(status, identity);
  return true;
}

bool RemoveIfSame(const char* path, const FileIdentity& expected, bool* changed, int* osError) {
  *changed = false;
  FileIdentity now;
  if (!IdentityOfPath(path, &now, osError)) {
    return false;
  }
  // The window between this look and the unlink is two system calls; POSIX offers no removal
  // of an entry on condition of what it is.
  if (!(now == expected)) {
    *changed = true;
    return false;
  }
  return RemoveOwnFile(path, osError);
}

bool RemoveOwnFile(const char* path, int* osError) {
  // The removal of RemoveFile, as a step that the storage observer of the tests sees.
  return !StepRefused(StorageStep::kRemove, path, osError) && RemoveFile(path, osError);
}

// ---- StagedFile ----

bool StagedFile::Create(const char* folder, int* osError) {
  Discard();
  if (StepRefused(StorageStep::kStage, folder, osError)) {
    return false;
  }
  char local[kLocalPathCapacity];
  if (!ToLocalPath(folder, local, osError)) {
    return false;
  }
  const int descriptor =
      open(local[0] == '\0' ? "." : local, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (descriptor >= 0) {
    handle_ = descriptor;
    return true;
  }
  // EOPNOTSUPP, EISDIR or EINVAL: the file system (or kernel) has no unnamed files.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    *osError = errno;
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!BuildTemporaryName(local, temporary_, sizeof temporary_, osError)) {
      break;
    }
    const int named = open(temporary_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (named >= 0) {
      handle_ = named;
      return true;
    }
    if (errno != EEXIST) {
      *osError = errno;
      break;
    }
  }
  temporary_[0] = '\0';
  return false;
}

bool StagedFile::Write(const void* data, std::size_t size, int* osError) {
  if (StepRefused(StorageStep::kWrite, temporary_, osError)) {
    return false;
  }
  return WriteAll(ToDescriptor(handle_), data, size, osError);
}

bool StagedFile::Sync(int* osError) {
  if (StepRefused(StorageStep::kSyncFile, temporary_, osError)) {
    return false;
  }
  if (FlushesSkipped()) {
    return true;
  }
  return SyncData(ToDescriptor(handle_), osError);
}

bool StagedFile::SyncFileSystem(int* osError) {
  if (StepRefused(StorageStep::kSyncFileSystem, temporary_, osError)) {
    return false;
  }
  if (FlushesSkipped()) {
    return true;
  }
  if (syncfs(ToDescriptor(handle_)) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

bool StagedFile::FinishWriting(int* /*osError*/) {
  return true;  // an unnamed file must stay open until it is named
}

bool StagedFile::Name(const char* path, int* osError) {
  if (StepRefused(StorageStep::kName, path, osError)) {
    return false;
  }
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  if (temporary_[0] != '\0') {
    if (!RenameNoReplace(temporary_, local, osError)) {
      return false;
    }
    temporary_[0] = '\0';
  } else {
    char self[64];
    (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", ToDescriptor(handle_));
    if (linkat(AT_FDCWD, self, AT_FDCWD, local, AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      // Without /proc the descriptor itself can be linked, where the process may.
      if (error != ENOENT ||
          linkat(ToDescriptor(handle_), "", AT_FDCWD, local, AT_EMPTY_PATH) != 0) {
        *osError = error == ENOENT ? errno : error;
        return false;
      }
    }
  }
  (void)close(ToDescriptor(handle_));
  handle_ = -1;
  return true;
}

void StagedFile::Discard() {
  if (handle_ >= 0) {
    (void)close(ToDescriptor(handle_));
    handle_ = -1;
  }
  if (temporary_[0] != '\0') {
    if (AllowStorageStep(StorageStep::kRemove, temporary_)) {
      (void)unlink(temporary_);
    }
    temporary_[0] = '\0';
  }
}

// ---- Flushes ----

bool SyncFileSystem(const char* folder, int* osError) {
  if (StepRefused(StorageStep::kSyncFileSystem, folder, osError)) {
    return false;
  }
  if (FlushesSkipped()) {
    return true;
  }
  char local[kLocalPathCapacity];
  if (!ToLocalPath(folder, local, osError)) {
    return false;
  }
  const OpenFolder opened(local);
  if (opened.get() < 0) {
    *osError = errno;
    return false;
  }
  // One flush for the whole file system: the data of every staged file and every folder entry
  // made on it, at the cost of one call instead of one per file.
  if (syncfs(opened.get()) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

// ---- FolderLock ----

bool FolderLock::Acquire(const char* path, bool* busy, int* osError) {
  Release();
  *busy = false;
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  const int descriptor = open(local, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (descriptor < 0) {
    *osError = errno;
    return false;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open file description lock belongs to this open, not to the process, and is not lost when
  // some other descriptor of the same file is closed; where it is missing, a process lock does.
  int outcome = fcntl(descriptor, F_OFD_SETLK, &lock);
  if (outcome != 0 && errno == EINVAL) {
    outcome = fcntl(descriptor, F_SETLK, &lock);
  }
  if (outcome != 0) {
    const int error = errno;
    (void)close(descriptor);
    *busy = error == EAGAIN || error == EACCES;
    *osError = error;
    return false;
  }
  handle_ = descriptor;
  return true;
}

void FolderLock::Release() {
  if (handle_ >= 0) {
    (void)close(ToDescriptor(handle_));  // closing the description releases its lock
    handle_ = -1;
  }
}

// ---- Process ----

void RaiseOpenFileLimit(int wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return;
  }
  const auto target = static_cast<rlim_t>(wanted);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > target ? target : limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void BootIdentity(char* text, std::size_t capacity) {
  text[0] = '\0';
  if (CopyObservedBootIdentity(text, capacity)) {
    return;
  }
  const int descriptor = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return;
  }
  const ssize_t count = read(descriptor, text, capacity - 1);
  (void)close(descriptor);
  std::size_t length = count > 0 ? static_cast<std::size_t>(count) : 0;
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) {
    --length;
  }
  text[length] = '\0';
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] <= ' ') {
      text[i] = '_';  // the identity is one word of a journal line
    }
  }
}

}  // namespace finvsort::platform
