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
                                  create ? OPEN_ALWAYS : OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return FailWithLastError(osError);
  }
  handle_ = FromHandle(file);
  return true;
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
