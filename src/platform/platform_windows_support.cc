// The shared pieces of the Windows platform layer: the errno value of a Win32 error and the loop
// that writes a whole buffer to a Win32 handle.
#include "platform/platform_windows_support.h"

#include <cerrno>

namespace finvsort::platform {

// Turns Win32 failures into errno values and sends whole buffers through WriteFile, whose own
// failures pass through the same table by way of FailWithLastError.
int ErrnoFromWin32(DWORD error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_NAME:
  case ERROR_BAD_PATHNAME:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_NET_NAME:
  case ERROR_FILENAME_EXCED_RANGE:
  case ERROR_NO_MORE_FILES:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  // A lock conflict reads like any refused access here, so LockAtPath checks the Win32 code itself
  // to tell a busy lock.
  case ERROR_LOCK_VIOLATION:
  case ERROR_NETWORK_ACCESS_DENIED:
  case ERROR_WRITE_PROTECT:
  case ERROR_NOT_READY:
    return EACCES;
  case ERROR_ALREADY_EXISTS:
  case ERROR_FILE_EXISTS:
    return EEXIST;
  case ERROR_DIRECTORY:
    return ENOTDIR;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_TOO_MANY_OPEN_FILES:
    return EMFILE;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  default:
    return EINVAL;
  }
}

bool WriteAll(HANDLE handle, const void* data, std::size_t size, int* osError) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // Capped before the cast, as a DWORD would turn 4 GiB into 0; 3 GiB takes at least three
    // calls.
    const DWORD count = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
    DWORD written = 0;
    if (!WriteFile(handle, next, count, &written, nullptr)) {
      return FailWithLastError(osError);
    }
    // Success with nothing written would repeat this loop forever, so it ends as a full disk.
    if (written == 0) {
      *osError = ENOSPC;
      return false;
    }
    next += written;
    size -= written;
  }
  return true;
}

}  // namespace finvsort::platform
