// The journal file on POSIX: a regular file of the tool's own, read at any position and appended
// to; each append, cut and flush is offered to the storage observer first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/platform.h"
#include "platform/platform_posix_support.h"
#include "platform/storage_observer.h"

namespace finvsort::platform {

using posix::kLocalPathCapacity;
using posix::SyncData;
using posix::ToDescriptor;
using posix::ToLocalPath;
using posix::WriteAll;

// ---- JournalFile ----

bool JournalFile::Open(const char* path, bool create, int* osError) {
  Close();
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  // Its folder is walked as a folder path is, so the journal is never written behind another
  // account's link; the journal's own name is never a link at all.
  const char* name = nullptr;
  bool foreign = false;
  const posix::ScopedDescriptor folder(posix::OpenParentChecked(local, &name, &foreign, osError));
  if (folder.get() == -1) {
    return false;
  }
  const int flags =
      O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT | O_EXCL : 0);
  const int descriptor = openat(folder.get(), name, flags, 0666);
  if (descriptor < 0) {
    *osError = errno;
    return false;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    (void)close(descriptor);
    *osError = EINVAL;
    return false;
  }
  handle_ = descriptor;
  return true;
}

bool JournalFile::IsOwnedByThisAccount() const {
  struct stat status {};
  return fstat(ToDescriptor(handle_), &status) == 0 && status.st_uid == geteuid();
}

std::ptrdiff_t JournalFile::ReadAt(FilePosition position, void* data, std::size_t size,
                                   int* osError) {
  for (;;) {
    const ssize_t count = pread(ToDescriptor(handle_), data, size, static_cast<off_t>(position));
    if (count >= 0) {
      return static_cast<std::ptrdiff_t>(count);
    }
    if (errno != EINTR) {
      *osError = errno;
      return -1;
    }
  }
}

bool JournalFile::Append(const void* data, std::size_t size, int* osError) {
  if (StepRefused(StorageStep::kAppend, "", osError)) {
    return false;
  }
  return WriteAll(ToDescriptor(handle_), data, size, osError);
}

bool JournalFile::Truncate(FilePosition length, int* osError) {
  if (StepRefused(StorageStep::kTruncate, "", osError)) {
    return false;
  }
  if (ftruncate(ToDescriptor(handle_), static_cast<off_t>(length)) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

bool JournalFile::Reserve(FilePosition end, FilePosition size, int* osError) {
  if (StepRefused(StorageStep::kReserve, "", osError)) {
    return false;
  }
  for (;;) {
    if (fallocate(ToDescriptor(handle_), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(end),
                  static_cast<off_t>(size)) == 0) {
      return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
      return true;  // no room can be set aside here; each append meets the disk as it is
    }
    if (errno != EINTR) {
      *osError = errno;
      return false;
    }
  }
}

bool JournalFile::Sync(int* osError) {
  if (StepRefused(StorageStep::kSyncJournal, "", osError)) {
    return false;
  }
  if (FlushesSkipped()) {
    return true;
  }
  return SyncData(ToDescriptor(handle_), osError);
}

void JournalFile::Close() {
  if (handle_ >= 0) {
    (void)close(ToDescriptor(handle_));
    handle_ = -1;
  }
}

}  // namespace finvsort::platform
