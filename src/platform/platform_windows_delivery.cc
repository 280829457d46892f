// The delivery primitives on Windows: staged files under a temporary name of the own-file prefix,
// moved to their final name without replacing anything, and file identities, all on Win32
// handles. The journal file lives in platform_windows_journal.cc, the run lock in
// platform_windows_lock.cc.
//
// Design note: a file can only be moved once it is closed, so each staged file's data is written
// back and the file closed when its writing ends, and MoveFileExA writes the new name through.
// Windows has no flush of a whole volume for an ordinary process, so the group flush is one full
// flush through a file of the tool's own, written after the whole group
// (platform_windows_flush.cc); where the system cannot write back without a device flush, each
// file is flushed whole instead and the group needs nothing more. The source is removed through a
// handle of its own, opened with delete access: its identity is checked on that very handle
// before the handle deletes it.
#include "platform/platform.h"
#include "platform/platform_windows_flush.h"
#include "platform/platform_windows_support.h"
#include "platform/storage_observer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace finvsort::platform {
namespace {

std::int64_t FromFileTime(FILETIME time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

bool IdentityOfHandle(HANDLE handle, FileIdentity* identity, int* osError) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    return FailWithLastError(osError);
  }
  identity->device = information.dwVolumeSerialNumber;
  identity->fileId =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  identity->size = static_cast<FilePosition>(
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
  identity->modified = FromFileTime(information.ftLastWriteTime);
  return true;
}

}  // namespace

// ---- Identities and removal ----

bool InputFile::Identity(FileIdentity* identity, int* osError) const {
  const std::intptr_t handle = _get_osfhandle(static_cast<int>(handle_));
  if (handle == -1) {
    *osError = EBADF;
    return false;
  }
  return IdentityOfHandle(ToHandle(handle), identity, osError);
}

bool StagedFile::Identity(FileIdentity* identity, int* osError) const {
  if (handle_ >= 0) {
    return IdentityOfHandle(ToHandle(handle_), identity, osError);
  }
  return IdentityOfPath(temporary_, identity, osError);
}

PermissionBits InputFile::Permissions() const {
  return kNewFilePermissions;  // a file's rights are its ACL, which a copy takes from its folder
}

bool IdentityOfPath(const char* path, FileIdentity* identity, int* osError) {
  const HandleGuard file(CreateFileA(path, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return FailWithLastError(osError);
  }
  return IdentityOfHandle(file.get(), identity, osError);
}

bool RemoveIfSame(const char* path, const FileIdentity& expected, bool* changed, int* osError) {
  *changed = false;
  if (StepRefused(StorageStep::kRemove, path, osError)) {
    return false;
  }
  // The entry itself is opened, never what a link leads to: deleting through a handle that
  // followed a link would delete the target, which may lie in another folder. For a plain file the
  // identity is read from the handle that deletes, so no other file can slip in between; for a
  // link it is read through the link, as the file was read, and the link is what goes.
  const HandleGuard file(CreateFileA(
      path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return FailWithLastError(osError);
  }
  BY_HANDLE_FILE_INFORMATION entry;
  if (!GetFileInformationByHandle(file.get(), &entry)) {
    return FailWithLastError(osError);
  }
  FileIdentity now;
  const bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!(isLink ? IdentityOfPath(path, &now, osError)
               : IdentityOfHandle(file.get(), &now, osError))) {
    return false;
  }
  if (!(now == expected)) {
    *changed = true;
    return false;
  }
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    return FailWithLastError(osError);
  }
  return true;
}

bool RemoveOwnFile(const char* path, int* osError) {
  if (StepRefused(StorageStep::kRemove, path, osError)) {
    return false;
  }
  if (!DeleteFileA(path)) {
    return FailWithLastError(osError);
  }
  return true;
}

// ---- StagedFile ----

// The permission bits are not used: the file takes the ACL that its folder passes on, as every
// file made there does.
bool StagedFile::Create(const char* folder, int* osError, PermissionBits /*permissions*/) {
  Discard();
  if (StepRefused(StorageStep::kStage, folder, osError, this)) {
    return false;
  }
  static unsigned long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    ++counter;
    const int length =
        std::snprintf(temporary_, sizeof temporary_, "%s%s%lu-%lu.tmp", folder, kReservedNamePrefix,
                      static_cast<unsigned long>(GetCurrentProcessId()), counter);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary_) {
      temporary_[0] = '\0';
      *osError = ENAMETOOLONG;
      return false;
    }
    const HANDLE file = CreateFileA(temporary_, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = FromHandle(file);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      *osError = ErrnoFromWin32(error);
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
  if (handle_ < 0) {
    *osError = EBADF;
    return false;
  }
  return WriteAll(ToHandle(handle_), data, size, osError);
}

bool StagedFile::Sync(int* osError) {
  if (StepRefused(StorageStep::kSyncFile, temporary_, osError, this)) {
    return false;
  }
  if (FlushesSkipped()) {
    return true;
  }
  if (handle_ >= 0 && !FlushFileBuffers(ToHandle(handle_))) {
    return FailWithLastError(osError);
  }
  return true;
}

bool StagedFile::FinishWriting(int* osError) {
  if (handle_ < 0) {
    return true;
  }
  if (!WriteBackStaged(ToHandle(handle_), FindDataOnlyWriteBack(), temporary_, osError)) {
    return false;
  }
  const HANDLE file = ToHandle(handle_);
  handle_ = -1;
  if (!CloseHandle(file)) {
    return FailWithLastError(osError);
  }
  return true;
}

bool StagedFile::Name(const char* path, LinkRoute& /*route*/, int* osError) {
  return Name(path, osError);
}

bool StagedFile::Name(const char* path, int* osError) {
  if (StepRefused(StorageStep::kName, path, osError, this)) {
    return false;
  }
  if (handle_ >= 0 && !FinishWriting(osError)) {
    return false;
  }
  if (!MoveFileExA(temporary_, path, MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    // A folder of that name refuses the move with "access denied": it is a taken name too.
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
      *osError = EEXIST;
      return false;
    }
    *osError = ErrnoFromWin32(error);
    return false;
  }
  temporary_[0] = '\0';
  return true;
}

void StagedFile::Discard() {
  if (handle_ >= 0) {
    CloseHandle(ToHandle(handle_));
    handle_ = -1;
  }
  if (temporary_[0] != '\0') {
    if (AllowStorageStep(StorageStep::kRemove, temporary_)) {
      DeleteFileA(temporary_);
    }
    temporary_[0] = '\0';
  }
}

bool SyncFileSystem(const char* folder, int* osError) {
  if (StepRefused(StorageStep::kSyncFileSystem, folder, osError)) {
    return false;
  }
  // Without data-only write-back each staged file was flushed whole when its writing ended, and
  // each name is written through: nothing is left to flush.
  if (FlushesSkipped() || FindDataOnlyWriteBack() == nullptr) {
    return true;
  }
  return FlushThroughNewFile(folder, std::strlen(folder), osError);
}

bool StagedFile::SyncFileSystem(int* osError) {
  if (StepRefused(StorageStep::kSyncFileSystem, temporary_, osError)) {
    return false;
  }
  if (FlushesSkipped() || FindDataOnlyWriteBack() == nullptr) {
    return true;
  }
  // The file's own handle is closed once it is written: the flush file goes into its folder.
  std::size_t folderLength = std::strlen(temporary_);
  while (folderLength > 0 && temporary_[folderLength - 1] != '\\' &&
         temporary_[folderLength - 1] != '/') {
    --folderLength;
  }
  return FlushThroughNewFile(temporary_, folderLength, osError);
}

// ---- Process ----

void PrepareProcess() {
  // No file-size limit of the process, and no signal for it.
}

void RaiseOpenFileLimit(int /*wanted*/) {
  // Win32 handles have no per-process limit to raise; staged files are closed once written.
}

void BootIdentity(char* text, std::size_t capacity) {
  if (CopyObservedBootIdentity(text, capacity)) {
    return;
  }
  // The moment of the boot, in seconds: the time now less the time since the boot. A second's
  // jitter only makes a journal line of this boot look older, which costs a repeat, never a loss.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t seconds =
      (static_cast<std::uint64_t>(FromFileTime(now)) / 10000 - GetTickCount64()) / 1000;
  (void)std::snprintf(text, capacity, "boot-%llu", static_cast<unsigned long long>(seconds));
}

}  // namespace finvsort::platform
