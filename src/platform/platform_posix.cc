// The platform layer on POSIX systems: paths, files and folders, each a thin wrapper of the system
// calls that translates paths and keeps errno. The listing and the console live beside it.
//
// Design note: the tool's paths may separate folders with backslashes. Each call copies its path
// into a fixed buffer on the stack with every backslash turned into a slash, so the caller's text
// never changes and nothing is allocated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix_path.h"

namespace finvsort::platform {

namespace posix {

void SetError(int* osError, int value) {
  if (osError != nullptr) {
    *osError = value;
  }
}

bool ToLocalPath(const char* path, char (&local)[kLocalPathCapacity], int* osError) {
  std::size_t i = 0;
  for (; path[i] != '\0'; ++i) {
    if (i + 1 >= kLocalPathCapacity) {
      SetError(osError, ENAMETOOLONG);
      return false;
    }
    local[i] = path[i] == '\\' ? '/' : path[i];
  }
  local[i] = '\0';
  return true;
}

}  // namespace posix

namespace {

using posix::kLocalPathCapacity;
using posix::SetError;
using posix::ToLocalPath;

constexpr std::size_t kMaxTransfer = 1 << 30;  // one read or write call; far below SSIZE_MAX

int ToDescriptor(std::intptr_t handle) {
  return static_cast<int>(handle);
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
    SetError(osError, errno);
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
    SetError(osError, errno);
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
    SetError(osError, errno);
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
  const int descriptor = open(local, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    SetError(osError, errno);
    return false;
  }
  handle_ = descriptor;
  return true;
}

bool InputFile::Seek(FilePosition position, int* osError) {
  if (position < 0 || static_cast<FilePosition>(static_cast<off_t>(position)) != position) {
    SetError(osError, EINVAL);
    return false;
  }
  if (lseek(ToDescriptor(handle_), static_cast<off_t>(position), SEEK_SET) < 0) {
    SetError(osError, errno);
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
      SetError(osError, errno);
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
    SetError(osError, errno);
    return false;
  }
  handle_ = descriptor;
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size, int* osError) {
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t count = write(ToDescriptor(handle_), next, std::min(left, kMaxTransfer));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      SetError(osError, errno);
      return false;
    }
    if (count == 0) {  // no progress and no error: give up rather than spin
      SetError(osError, EIO);
      return false;
    }
    next += count;
    left -= static_cast<std::size_t>(count);
  }
  return true;
}

bool OutputFile::Sync(int* osError) {
  if (fsync(ToDescriptor(handle_)) != 0) {
    SetError(osError, errno);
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
    SetError(osError, errno);
    return false;
  }
  return true;
}

}  // namespace finvsort::platform
