// The journal file on Windows: a file of the tool's own on a Win32 handle, read at any position and
// appended to; each append, cut and flush is offered to the storage observer first.
#include "platform/platform.h"
#include "platform/platform_windows_support.h"
#include "platform/storage_observer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace finvsort::platform {

// ---- JournalFile ----

bool JournalFile::Open(const char* path, bool create, int* osError) {
  Close();
  const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  create ? CREATE_NEW : OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return FailWithLastError(osError);
  }
  handle_ = FromHandle(file);
  return true;
}

bool JournalFile::IsOwnedByThisAccount() const {
  // The owner is read into fixed buffers, so that nothing is allocated for it.
  alignas(8) unsigned char security[512];
  DWORD needed = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetKernelObjectSecurity(ToHandle(handle_), OWNER_SECURITY_INFORMATION, security,
                               sizeof security, &needed) ||
      !GetSecurityDescriptorOwner(security, &owner, &defaulted) || owner == nullptr) {
    return false;
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  const HandleGuard tokenGuard(token);
  // A file an administrator creates may be owned by the token's default owner (the
  // Administrators group) rather than by the user.
  alignas(8) unsigned char user[256];
  alignas(8) unsigned char defaultOwner[256];
  DWORD size = 0;
  const bool isUser = GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
                      EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
  const bool isDefaultOwner =
      GetTokenInformation(token, TokenOwner, defaultOwner, sizeof defaultOwner, &size) &&
      EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(defaultOwner)->Owner);
  return isUser || isDefaultOwner;
}

std::ptrdiff_t JournalFile::ReadAt(FilePosition position, void* data, std::size_t size,
                                   int* osError) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(position) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(position) >> 32);
  DWORD count = 0;
  if (!ReadFile(ToHandle(handle_), data, static_cast<DWORD>(size), &count, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) {
      return 0;
    }
    (void)FailWithLastError(osError);
    return -1;
  }
  return static_cast<std::ptrdiff_t>(count);
}

bool JournalFile::Append(const void* data, std::size_t size, int* osError) {
  if (StepRefused(StorageStep::kAppend, "", osError)) {
    return false;
  }
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(ToHandle(handle_), zero, nullptr, FILE_END)) {
    return FailWithLastError(osError);
  }
  return WriteAll(ToHandle(handle_), data, size, osError);
}

bool JournalFile::Truncate(FilePosition length, int* osError) {
  if (StepRefused(StorageStep::kTruncate, "", osError)) {
    return false;
  }
  LARGE_INTEGER at;
  at.QuadPart = length;
  if (!SetFilePointerEx(ToHandle(handle_), at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(ToHandle(handle_))) {
    return FailWithLastError(osError);
  }
  return true;
}

bool JournalFile::Reserve(FilePosition end, FilePosition size, int* osError) {
  if (StepRefused(StorageStep::kReserve, "", osError)) {
    return false;
  }
  // The allocation size may lie beyond the end of the file; the file's length stays.
  FILE_ALLOCATION_INFO allocation;
  allocation.AllocationSize.QuadPart = end + size;
  if (!SetFileInformationByHandle(ToHandle(handle_), FileAllocationInfo, &allocation,
                                  sizeof allocation)) {
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
      *osError = ErrnoFromWin32(error);
      return false;
    }
    return true;  // no room can be set aside here; each append meets the disk as it is
  }
  return true;
}

bool JournalFile::Sync(int* osError) {
  if (StepRefused(StorageStep::kSyncJournal, "", osError)) {
    return false;
  }
  if (FlushesSkipped()) {
    return true;
  }
  if (!FlushFileBuffers(ToHandle(handle_))) {
    return FailWithLastError(osError);
  }
  return true;
}

void JournalFile::Close() {
  if (handle_ >= 0) {
    CloseHandle(ToHandle(handle_));
    handle_ = -1;
  }
}

}  // namespace finvsort::platform
