// What the Windows files of the platform layer share: the errno value of a Win32 error, the size of
// one read or write call, a guard that closes a Win32 handle, the Win32 handle kept in a handle
// field, and the loop that writes a whole buffer to one. ErrnoFromWin32 and WriteAll are defined in
// platform_windows_support.cc; included only by platform_windows*.cc.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/platform_folders.h"

namespace finvsort::platform {

// The errno value for a Win32 error, after the runtime's own table (_dosmaperr) for the errors the
// platform layer can meet, so that ErrorText gives the runtime's text; anything else becomes
// EINVAL, as in the runtime. A name that cannot exist (an invalid one, or a wildcard) reads as a
// missing entry, which is what the callers ask about.
int ErrnoFromWin32(DWORD error);

// Stores the errno value of the thread's last Win32 error in *osError; false, so that a failing
// call can return it.
inline bool FailWithLastError(int* osError) {
  *osError = ErrnoFromWin32(GetLastError());
  return false;
}

// The most bytes handed to one read or write call: the runtime's _read and _write count in an
// unsigned int but answer in an int, WriteFile counts in a DWORD.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
static_assert(kMaxTransfer <= INT_MAX);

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
  // Hands the handle over to the caller, who closes it from now on.
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;  // INVALID_HANDLE_VALUE when nothing was opened
};

// The Win32 handle that a handle field of platform_delivery.h holds, and back.
inline HANDLE ToHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

inline std::intptr_t FromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// Looks at every part of path that exists, from its root; the first missing one ends the look, as
// nothing can lead on from it. false, with EACCES (the runtime has no text for ELOOP), at a reparse
// point (link, junction) that neither the run's account, nor Administrators, nor SYSTEM owns.
// Defined in platform_windows_folder.cc.
bool PassesOnlyTrustedLinks(const char* path, int* osError);

// True when the folder text still leads to the folder that held (a folder handle) holds; else
// false with EACCES. Defined in platform_windows_folder.cc.
bool StillSameFolder(const char* text, HANDLE held, int* osError);

// The folder text with name behind it in path; false, with ENAMETOOLONG, when it does not fit.
// Defined in platform_windows_folder.cc.
bool JoinName(const char* folder, const char* name, char (&path)[FolderHandle::kPathCapacity],
              int* osError);

// Writes all size bytes to a Win32 handle, or fails.
bool WriteAll(HANDLE handle, const void* data, std::size_t size, int* osError);

}  // namespace finvsort::platform
