// What the POSIX files of the platform layer share (platform_posix_support.h): the tool's paths
// turned into the system's, the loop that writes a whole buffer, the flush of a file's data, and
// the tests of a file's kind and write protection.
#include "platform/platform_posix_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace finvsort::platform {

namespace posix {

bool ToLocalPath(const char* path, char (&local)[kLocalPathCapacity], int* osError) {
  std::size_t i = 0;
  for (; path[i] != '\0'; ++i) {
    if (i + 1 >= kLocalPathCapacity) {
      *osError = ENAMETOOLONG;
      return false;
    }
    local[i] = path[i] == '\\' ? '/' : path[i];
  }
  local[i] = '\0';
  return true;
}

bool WriteAll(int descriptor, const void* data, std::size_t size, int* osError) {
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t count = write(descriptor, next, std::min(left, kMaxTransfer));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      *osError = errno;
      return false;
    }
    if (count == 0) {  // no progress and no error: give up rather than spin
      *osError = EIO;
      return false;
    }
    next += count;
    left -= static_cast<std::size_t>(count);
  }
  return true;
}

// Flushes a file's data (and the size that goes with it) to stable storage.
bool SyncData(int descriptor, int* osError) {
  if (fdatasync(descriptor) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

int NotRegularFileError(unsigned mode) {
  if (S_ISDIR(mode)) {
    return EISDIR;
  }
  if (S_ISLNK(mode)) {
    return ELOOP;  // what the system says where it will not follow a link
  }
  return ENXIO;  // a pipe, socket or device: what the system says when it cannot serve one
}

// The owner's write bit matters for root, which the permission bits do not stop: a log its owner
// protected stays all the same.
bool IsWriteProtectedAt(int folder, const char* name, unsigned mode, int* error) {
  if (!S_ISREG(mode)) {
    return false;
  }
  if ((mode & S_IWUSR) == 0) {
    *error = EACCES;
    return true;
  }
  if (faccessat(folder, name, W_OK, AT_EACCESS) != 0) {
    *error = errno;
    return true;
  }
  return false;
}

}  // namespace posix

}  // namespace finvsort::platform
