// The delivery primitives on POSIX: staged files named only when whole and file system flushes.
// The journal file lives in platform_posix_journal.cc, the run lock in platform_posix_lock.cc,
// file identities and removals in platform_posix_identity.cc.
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
#include <csignal>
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

// The name in its folder of a path (local form): the part after the last separator.
const char* NameInFolder(const char* local) {
  const char* separator = std::strrchr(local, '/');
  return separator == nullptr ? local : separator + 1;
}

// Gives a named temporary file its final name without replacing anything; both names are relative
// to folder (a descriptor, or AT_FDCWD for paths).
bool RenameNoReplace(int folder, const char* from, const char* to, int* osError) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    *osError = errno;
    return false;
  }
  // No RENAME_NOREPLACE here: a hard link fails on an existing name just the same.
  if (linkat(folder, from, folder, to, 0) != 0) {
    *osError = errno;
    return false;
  }
  (void)unlinkat(folder, from, 0);
  return true;
}

// Links an unnamed file's descriptor at target in the folder at. The descriptor itself where the
// process may (that needs CAP_DAC_READ_SEARCH; without it the call fails with ENOENT or EPERM
// before looking at any name), else its /proc/self/fd link, which the kernel must walk; the route
// that worked is kept for the next name. false, with the error, as linkat gives it.
bool LinkUnnamed(int descriptor, int at, const char* target, LinkRoute& route, int* osError) {
  using Way = LinkRoute::Way;
  if (route.way != Way::kProcLink) {
    if (linkat(descriptor, "", at, target, AT_EMPTY_PATH) == 0) {
      route.way = Way::kDescriptor;
      return true;
    }
    const int error = errno;
    if (route.way == Way::kDescriptor || (error != ENOENT && error != EPERM)) {
      *osError = error;
      return false;
    }
  }
  char self[64];
  (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
  if (linkat(AT_FDCWD, self, at, target, AT_SYMLINK_FOLLOW) != 0) {
    *osError = errno;
    return false;
  }
  route.way = Way::kProcLink;
  return true;
}

// One flush of the file system that holds the open file or folder descriptor.
bool SyncFileSystemOf(int descriptor, int* osError) {
  if (syncfs(descriptor) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

// The flush of a folder that the run may write but not read, whose descriptor (opened for its
// names alone) syncfs refuses: through a file made in it for the flush, unnamed where the file
// system allows, else under a temporary name of the tool's own that goes at once (and that the
// next run's clean-up removes should this one stop in between).
bool SyncThroughFileIn(int folder, int* osError) {
  const posix::ScopedDescriptor unnamed(
      openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed.get() >= 0) {
    return SyncFileSystemOf(unnamed.get(), osError);
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    *osError = errno;
    return false;
  }
  char name[kLocalPathCapacity];
  if (!BuildTemporaryName("", name, sizeof name, osError)) {
    return false;
  }
  const posix::ScopedDescriptor named(
      openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (named.get() < 0) {
    *osError = errno;
    return false;
  }
  const bool synced = SyncFileSystemOf(named.get(), osError);
  (void)unlinkat(folder, name, 0);
  return synced;
}

}  // namespace

// ---- StagedFile ----

bool StagedFile::Create(const char* folder, int* osError, PermissionBits permissions) {
  Discard();
  if (StepRefused(StorageStep::kStage, folder, osError, this)) {
    return false;
  }
  char local[kLocalPathCapacity];
  if (!ToLocalPath(folder, local, osError)) {
    return false;
  }
  return CreateIn(AT_FDCWD, local[0] == '\0' ? "." : local, local, permissions, osError);
}

// Makes the unnamed file at where, relative to at; else a temporary name of the own-file prefix
// in the folder whose text (local form) is folderText. Either is made with permissions (as the
// umask narrows them), so neither is ever open to more readers, not even for a moment.
bool StagedFile::CreateIn(int at, const char* where, const char* folderText,
                          PermissionBits permissions, int* osError) {
  const auto mode = static_cast<mode_t>(permissions & kNewFilePermissions);
  const int descriptor = openat(at, where, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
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
    if (!BuildTemporaryName(folderText, temporary_, sizeof temporary_, osError)) {
      break;
    }
    const char* name = at == AT_FDCWD ? temporary_ : NameInFolder(temporary_);
    const int named = openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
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
  if (StepRefused(StorageStep::kWrite, temporary_, osError, this)) {
    return false;
  }
  return WriteAll(ToDescriptor(handle_), data, size, osError);
}

bool StagedFile::Sync(int* osError) {
  if (StepRefused(StorageStep::kSyncFile, temporary_, osError, this)) {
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
  LinkRoute route;
  return Name(path, route, osError);
}

bool StagedFile::Name(const char* path, LinkRoute& route, int* osError) {
  if (StepRefused(StorageStep::kName, path, osError, this)) {
    return false;
  }
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  // In an open folder both names are its own; elsewhere they are paths.
  const int at = folder_ >= 0 ? ToDescriptor(folder_) : AT_FDCWD;
  const char* target = folder_ >= 0 ? NameInFolder(local) : local;
  if (temporary_[0] != '\0') {
    const char* from = folder_ >= 0 ? NameInFolder(temporary_) : temporary_;
    if (!RenameNoReplace(at, from, target, osError)) {
      return false;
    }
    temporary_[0] = '\0';
  } else if (!LinkUnnamed(ToDescriptor(handle_), at, target, route, osError)) {
    return false;
  }
  (void)close(ToDescriptor(handle_));
  handle_ = -1;
  folder_ = -1;
  return true;
}

void StagedFile::Discard() {
  if (handle_ >= 0) {
    (void)close(ToDescriptor(handle_));
    handle_ = -1;
  }
  if (temporary_[0] != '\0') {
    if (AllowStorageStep(StorageStep::kRemove, temporary_)) {
      if (folder_ >= 0) {
        (void)unlinkat(ToDescriptor(folder_), NameInFolder(temporary_), 0);
      } else {
        (void)unlink(temporary_);
      }
    }
    temporary_[0] = '\0';
  }
  folder_ = -1;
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
  if (local[0] == '\0') {
    local[0] = '.';
    local[1] = '\0';
  }
  // Walked as a folder path is: the flush is of the file system the folder really lies on.
  bool foreign = false;
  bool readable = false;
  const posix::ScopedDescriptor opened(
      posix::OpenFolderChecked(local, &readable, &foreign, osError));
  if (opened.get() < 0) {
    return false;
  }
  // One flush for the whole file system: the data of every staged file and every folder entry
  // made on it, at the cost of one call instead of one per file.
  if (readable) {
    return SyncFileSystemOf(opened.get(), osError);
  }
  return SyncThroughFileIn(opened.get(), osError);
}

// ---- Process ----

void PrepareProcess() {
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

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
