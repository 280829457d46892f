// What the two Windows files of the platform layer share: the errno value of a Win32 error and a
// guard that closes a Win32 handle. Included only by platform_windows*.cc.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace finvsort::platform {

// The errno value for a Win32 error, after the runtime's own table (_dosmaperr) for the errors the
// platform layer can meet, so that ErrorText gives the runtime's text; anything else becomes
// EINVAL, as in the runtime. A name that cannot exist (an invalid one, or a wildcard) reads as a
// missing entry, which is what the callers ask about.
int ErrnoFromWin32(DWORD error);

// Closes a Win32 handle on every path out.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE handle) : handle_(handle) {}
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  ~HandleGuard() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;  // INVALID_HANDLE_VALUE when nothing was opened
};

}  // namespace finvsort::platform
