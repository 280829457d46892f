// The platform layer on POSIX systems: paths, files and folders, each a thin wrapper of the system
// calls that translates paths and keeps errno. The listing, the console, the delivery primitives
// and the journal file live beside it (platform_posix_listing.cc, platform_posix_console.cc,
// platform_posix_delivery.cc, platform_posix_journal.cc); what they share is in
// platform_posix_support.h.
//
// Design note: the tool's paths may separate folders with backslashes. Each call copies its path
// into a fixed buffer on the stack with every backslash turned into a slash, so the caller's text
// never changes and nothing is allocated.
//
// The folders are shared with other programs and people, so an open never trusts what it finds:
// a file that is read is opened without waiting (a FIFO would block an open for reading until a
// writer came) and kept only when it is a regular file; a file the tool creates under a name of
// its own is created exclusively, which never follows a link and always gives a new regular file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_posix_support.h"

namespace finvsort::platform {
namespace {

using posix::kLocalPathCapacity;
using posix::kMaxTransfer;
using posix::NotRegularFileError;
using posix::ToDescriptor;
using posix::ToLocalPath;

// Keeps a descriptor opened for reading without blocking only when it is a regular file, and then
// makes it blocking again. The descriptor, or -1 with *osError (the descriptor closed).
int KeepRegularFile(int descriptor, int* osError) {
  int error = 0;
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = NotRegularFileError(status.st_mode);
  } else {
    const int statusFlags = fcntl(descriptor, F_GETFL);
    if (statusFlags < 0 || fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    (void)close(descriptor);
    *osError = error;
    return -1;
  }
  return descriptor;
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens a path for reading without blocking on a FIFO or a device and keeps it only when it is a
// regular file. The descriptor, or -1 with *osError.
int OpenRegularFileForReading(const char* local, int* osError) {
  const int descriptor = open(local, kReadFlags);
  if (descriptor < 0) {
    *osError = errno;
    return -1;
  }
  return KeepRegularFile(descriptor, osError);
}

// How many names the open file has; -1, with *osError, when that cannot be read. A second name
// is a hard link, which anyone who may write in the folder can make to a file of another account
// (where the system lets them), so that its bytes would be copied where that account never put
// them.
long NameCount(int descriptor, int* osError) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    *osError = errno;
    return -1;
  }
  return static_cast<long>(status.st_nlink);
}

// True when a read lease on the file is refused because some descriptor of it, in any process,
// is open for writing. The lease is let go at once. Where no lease may be taken (neither the
// file's owner nor CAP_LEASE, or no leases on the file system) nothing can be told: false.
bool IsOpenForWriting(int descriptor) {
#ifdef F_SETLEASE
  // A writer that opens the file while the lease is held breaks it, and the kernel then raises
  // SIGIO, whose default action ends the process: it is ignored for the two calls.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool ignoring = sigaction(SIGIO, &ignore, &previous) == 0;
  bool openForWriting = false;
  if (fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0) {
    (void)fcntl(descriptor, F_SETLEASE, F_UNLCK);
  } else {
    openForWriting = errno == EAGAIN;
  }
  if (ignoring) {
    (void)sigaction(SIGIO, &previous, nullptr);
  }
  return openForWriting;
#else
  (void)descriptor;
  return false;
#endif
}

}  // namespace

PathKind StatPath(const char* path, int* osError, FilePosition* size) {
  if (size != nullptr) {
    *size = 0;
  }
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return PathKind::kMissing;
  }
  struct stat status {};
  if (stat(local, &status) != 0) {
    *osError = errno;
    return PathKind::kMissing;
  }
  if (S_ISDIR(status.st_mode)) {
    return PathKind::kFolder;
  }
  if (size != nullptr) {
    *size = static_cast<FilePosition>(status.st_size);
  }
  return PathKind::kFile;
}

bool MakeFolder(const char* path, int* osError) {
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  if (mkdir(local, 0777) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

bool IsWriteProtectedFile(const char* path) {
  char local[kLocalPathCapacity];
  int error = 0;
  struct stat status {};
  return ToLocalPath(path, local, &error) && lstat(local, &status) == 0 &&
         posix::IsWriteProtectedAt(AT_FDCWD, local, status.st_mode, &error);
}

bool PutFileInPlace(const char* from, const char* to, int* osError) {
  char localFrom[kLocalPathCapacity];
  char localTo[kLocalPathCapacity];
  if (!ToLocalPath(from, localFrom, osError) || !ToLocalPath(to, localTo, osError)) {
    return false;
  }
  struct stat status = {};
  if (lstat(localTo, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
    *osError = EEXIST;
    return false;
  }
  if (rename(localFrom, localTo) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

bool RemoveFile(const char* path, int* osError) {
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  if (unlink(local) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

// ---- InputFile ----

bool InputFile::Open(const char* path, int* osError) {
  Close();
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  const int descriptor = OpenRegularFileForReading(local, osError);
  if (descriptor < 0) {
    return false;
  }
  handle_ = descriptor;
  return true;
}

InputFile::OpenOutcome InputFile::OpenUnlessBeingWritten(const char* path, int* osError) {
  Close();
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return OpenOutcome::kFailed;
  }
  bool foreign = false;
  int error = 0;
  const int descriptor = posix::OpenChecked(AT_FDCWD, local, kReadFlags, 0, &foreign, &error);
  if (descriptor < 0) {
    *osError = error;
    return foreign ? OpenOutcome::kForeignLink : OpenOutcome::kFailed;
  }
  if (KeepRegularFile(descriptor, osError) < 0) {
    return OpenOutcome::kFailed;
  }
  handle_ = descriptor;
  if (const long names = NameCount(descriptor, osError); names < 0 || names > 1) {
    Close();
    return names < 0 ? OpenOutcome::kFailed : OpenOutcome::kMoreNames;
  }
  if (IsOpenForWriting(descriptor)) {
    Close();
    return OpenOutcome::kBeingWritten;
  }
  return OpenOutcome::kOpened;
}

bool InputFile::Seek(FilePosition position, int* osError) {
  if (position < 0 || static_cast<FilePosition>(static_cast<off_t>(position)) != position) {
    *osError = EINVAL;
    return false;
  }
  if (lseek(ToDescriptor(handle_), static_cast<off_t>(position), SEEK_SET) < 0) {
    *osError = errno;
    return false;
  }
  return true;
}

std::ptrdiff_t InputFile::Read(void* data, std::size_t size, int* osError) {
  const std::size_t wanted = std::min(size, kMaxTransfer);
  for (;;) {
    const ssize_t count = read(ToDescriptor(handle_), data, wanted);
    if (count >= 0) {
      return static_cast<std::ptrdiff_t>(count);
    }
    if (errno != EINTR) {
      *osError = errno;
      return -1;
    }
  }
}

void InputFile::Close() {
  if (handle_ >= 0) {
    const int descriptor = ToDescriptor(handle_);
    handle_ = -1;
    (void)close(descriptor);
  }
}

// ---- OutputFile ----

// The content mode changes nothing here: a POSIX line end is the line feed itself.
bool OutputFile::Create(const char* path, CreateMode createMode, ContentMode /*contentMode*/,
                        int* osError) {
  int ignored = 0;
  (void)Close(&ignored);
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (createMode == CreateMode::kNew ? O_EXCL : O_TRUNC);
  const int descriptor = open(local, flags, 0666);
  if (descriptor < 0) {
    *osError = errno;
    return false;
  }
  handle_ = descriptor;
  return true;
}

bool OutputFile::CreateFresh(const char* path, ContentMode /*contentMode*/, int* osError) {
  int ignored = 0;
  (void)Close(&ignored);
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  const int descriptor = posix::CreateFreshAt(AT_FDCWD, local, osError);
  if (descriptor < 0) {
    return false;
  }
  handle_ = descriptor;
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size, int* osError) {
  return posix::WriteAll(ToDescriptor(handle_), data, size, osError);
}

bool OutputFile::Sync(int* osError) {
  if (fsync(ToDescriptor(handle_)) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

bool OutputFile::Close(int* osError) {
  if (handle_ < 0) {
    return true;
  }
  // Marked closed first: after a failed close() the descriptor is gone all the same.
  const int descriptor = ToDescriptor(handle_);
  handle_ = -1;
  if (close(descriptor) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

void SleepMilliseconds(int milliseconds) {
  const int pause = milliseconds < 1 ? 1 : milliseconds;
  struct timespec rest {
    pause / 1000, static_cast<long>(pause % 1000) * 1000000L
  };
  // A signal that cuts the sleep short leaves the rest in rest: it is slept on.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

}  // namespace finvsort::platform
