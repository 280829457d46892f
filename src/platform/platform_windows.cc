// The platform layer on Windows: files and folders, reached through the C runtime wherever it
// offers the call, so that every failure leaves an errno value and ErrorText gives the runtime's
// own English text for it. The listing, the console, the delivery primitives and the journal file
// live beside it (platform_windows_listing.cc, platform_windows_console.cc,
// platform_windows_delivery.cc, platform_windows_journal.cc); what they share is in
// platform_windows_support.h.
//
// Design note: files are runtime descriptors (_open and friends). The two opens that need a share
// mode the runtime does not offer (a source file that no writer may hold, a file of the tool's own
// that may be moved while open) are made with CreateFileA and handed to the runtime with
// _open_osfhandle. The status query is GetFileAttributesExA, which resolves the existence probe
// "Folder\." and a drive root "C:\." by the system's own path rules, where msvcrt's _stat64 adds
// rules of its own (it refuses a trailing separator, for one). A Win32 error is turned into an
// errno value by a small table that follows the runtime's own mapping.
#include "platform/platform.h"
#include "platform/platform_windows_support.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace finvsort::platform {

namespace {

int ToDescriptor(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// True for a handle of a file on disk, false for a console, printer, serial port or pipe.
bool IsDiskFile(HANDLE file) {
  return file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK;
}

// True, with EBADF, for a call on a closed file: the runtime would otherwise hand descriptor -1 to
// its invalid parameter handler, which may end the process.
bool IsClosed(std::intptr_t handle, int* osError) {
  if (handle >= 0) {
    return false;
  }
  *osError = EBADF;
  return true;
}

}  // namespace

PathKind StatPath(const char* path, int* osError, FilePosition* size) {
  if (size != nullptr) {
    *size = 0;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    *osError = ErrnoFromWin32(GetLastError());
    return PathKind::kMissing;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PathKind::kFolder;
  }
  if (size != nullptr) {
    *size = static_cast<FilePosition>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                      data.nFileSizeLow);
  }
  return PathKind::kFile;
}

bool MakeFolder(const char* path, int* osError) {
  if (_mkdir(path) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

bool PutFileInPlace(const char* from, const char* to, int* osError) {
  const DWORD attributes = GetFileAttributesA(to);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    *osError = EEXIST;
    return false;
  }
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    *osError = ErrnoFromWin32(GetLastError());
    return false;
  }
  return true;
}

bool RemoveFile(const char* path, int* osError) {
  if (std::remove(path) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

// ---- InputFile ----

bool InputFile::Open(const char* path, int* osError) {
  Close();
  const int descriptor = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) {
    *osError = errno;
    return false;
  }
  // A device name ("CON", "COM1") opens the device; only a file on disk is read.
  if (!IsDiskFile(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)))) {
    _close(descriptor);
    *osError = ENXIO;
    return false;
  }
  handle_ = descriptor;
  return true;
}

InputFile::OpenOutcome InputFile::OpenUnlessBeingWritten(const char* path, int* osError) {
  Close();
  if (!PassesOnlyTrustedLinks(path, osError)) {
    return OpenOutcome::kForeignLink;
  }
  // Read sharing only: a handle that another process holds with write access makes the open fail
  // with a sharing violation, and while the file is open here no writer can open it.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      return OpenOutcome::kBeingWritten;
    }
    *osError = ErrnoFromWin32(error);
    return OpenOutcome::kFailed;
  }
  if (!IsDiskFile(file)) {
    CloseHandle(file);
    *osError = ENXIO;
    return OpenOutcome::kFailed;
  }
  // A second name (a hard link, which anyone who may write in the folder can make to a file they
  // may write) leaves the file alone.
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) {
    *osError = ErrnoFromWin32(GetLastError());
    CloseHandle(file);
    return OpenOutcome::kFailed;
  }
  if (information.nNumberOfLinks > 1) {
    CloseHandle(file);
    return OpenOutcome::kMoreNames;
  }
  const int descriptor =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    *osError = errno;
    CloseHandle(file);
    return OpenOutcome::kFailed;
  }
  handle_ = descriptor;
  return OpenOutcome::kOpened;
}

bool InputFile::Seek(FilePosition position, int* osError) {
  if (IsClosed(handle_, osError)) {
    return false;
  }
  if (_lseeki64(ToDescriptor(handle_), position, SEEK_SET) < 0) {
    *osError = errno;
    return false;
  }
  return true;
}

std::ptrdiff_t InputFile::Read(void* data, std::size_t size, int* osError) {
  if (IsClosed(handle_, osError)) {
    return -1;
  }
  const unsigned int count = static_cast<unsigned int>(size < kMaxTransfer ? size : kMaxTransfer);
  const int got = _read(ToDescriptor(handle_), data, count);
  if (got < 0) {
    *osError = errno;
    return -1;
  }
  return got;
}

void InputFile::Close() {
  if (handle_ >= 0) {
    const int descriptor = ToDescriptor(handle_);
    handle_ = -1;
    _close(descriptor);
  }
}

// ---- OutputFile ----

bool OutputFile::Create(const char* path, CreateMode createMode, ContentMode contentMode,
                        int* osError) {
  int ignored = 0;
  (void)Close(&ignored);
  int flags = _O_WRONLY | _O_CREAT | _O_NOINHERIT;
  flags |= createMode == CreateMode::kNew ? _O_EXCL : _O_TRUNC;
  // In text mode the runtime writes each line feed as CR LF.
  flags |= contentMode == ContentMode::kText ? _O_TEXT : _O_BINARY;
  const int descriptor = _open(path, flags, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) {
    *osError = errno;
    return false;
  }
  handle_ = descriptor;
  return true;
}

bool OutputFile::CreateFresh(const char* path, ContentMode contentMode, int* osError) {
  int ignored = 0;
  (void)Close(&ignored);
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      *osError = EACCES;  // a link or junction is never followed; the runtime has no ELOOP text
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *osError = EACCES;  // what the runtime says when a folder is opened as a file
      return false;
    }
    if (!DeleteFileA(path) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      return FailWithLastError(osError);
    }
  }
  // CREATE_NEW refuses any name that exists, and never follows a link planted since the look
  // above. Delete sharing lets CreateByReplacing move the file while it is open.
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return FailWithLastError(osError);
  }
  // In text mode the runtime writes each line feed as CR LF.
  const int mode = _O_WRONLY | (contentMode == ContentMode::kText ? _O_TEXT : _O_BINARY);
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), mode);
  if (descriptor < 0) {
    *osError = errno;
    CloseHandle(file);
    return false;
  }
  handle_ = descriptor;
  return true;
}

// The read-only attribute holds for every account, administrators and SYSTEM included. A link
// (a reparse point) is never taken for the file it leads to.
bool IsWriteProtectedFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool OutputFile::CreateByReplacing(const char* path, const char* temporaryPath,
                                   ContentMode contentMode, int* osError) {
  // The folder is looked at first, as a folder that the run opens is: nothing is made behind a
  // reparse point of another account on the way. The file's own name is not looked at, since a
  // link there is replaced, never followed.
  char folderText[FolderHandle::kPathCapacity];
  std::size_t folderLength = std::strlen(path);
  while (folderLength > 0 && path[folderLength - 1] != '\\' && path[folderLength - 1] != '/') {
    --folderLength;
  }
  if (folderLength >= sizeof folderText) {
    *osError = ENAMETOOLONG;
    return false;
  }
  std::memcpy(folderText, path, folderLength);
  folderText[folderLength] = '\0';
  if (folderLength > 0 && !PassesOnlyTrustedLinks(folderText, osError)) {
    return false;
  }
  // A write-protected file or a folder stays, as when it was opened for writing (the system's
  // move would refuse both as well, but not every emulation of it does).
  const DWORD attributes = GetFileAttributesA(path);
  const bool folder = attributes != INVALID_FILE_ATTRIBUTES &&
                      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (folder || IsWriteProtectedFile(path)) {
    *osError = EACCES;
    return false;
  }
  if (!CreateFresh(temporaryPath, contentMode, osError)) {
    return false;
  }
  // The move replaces a file or a link at path; it refuses a file that another process holds
  // without delete sharing.
  if (!MoveFileExA(temporaryPath, path, MOVEFILE_REPLACE_EXISTING)) {
    *osError = ErrnoFromWin32(GetLastError());
    int ignored = 0;
    (void)Close(&ignored);
    (void)DeleteFileA(temporaryPath);
    return false;
  }
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size, int* osError) {
  if (IsClosed(handle_, osError)) {
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const unsigned int count = static_cast<unsigned int>(size < kMaxTransfer ? size : kMaxTransfer);
    // In text mode the count written is that of the caller's bytes, before CR LF expansion.
    const int written = _write(ToDescriptor(handle_), bytes, count);
    if (written < 0) {
      *osError = errno;
      return false;
    }
    if (written == 0) {
      *osError = ENOSPC;  // a write that makes no progress would loop for ever
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool OutputFile::Sync(int* osError) {
  if (IsClosed(handle_, osError)) {
    return false;
  }
  if (_commit(ToDescriptor(handle_)) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

bool OutputFile::Close(int* osError) {
  if (handle_ < 0) {
    return true;
  }
  const int descriptor = ToDescriptor(handle_);
  handle_ = -1;  // marked closed first: a failed close is not retried
  if (_close(descriptor) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

void SleepMilliseconds(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds < 1 ? 1 : milliseconds));
}

}  // namespace finvsort::platform
