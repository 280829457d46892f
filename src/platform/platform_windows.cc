// The platform layer on Windows: files, folders, the folder listing and the console, reached
// through the C runtime wherever it offers the call, so that every failure leaves an errno value
// and ErrorText gives the runtime's own English text for it.
//
// Design note: files are runtime descriptors (_open and friends). The two opens that need a share
// mode the runtime does not offer (a source file that no writer may hold, a file of the tool's own
// that may be moved while open) are made with CreateFileA and handed to the runtime with
// _open_osfhandle. The listing is FindFirstFileW and FindNextFileW, which apply the wildcard rules
// themselves and go on past entries removed while they are open; the wide calls find every name,
// so that a name the ANSI code page cannot hold is told apart (and passed over by the caller)
// instead of coming back as a mangled name that opens nothing. Each name found is checked once more
// with MatchWildcard, so that its short-name matches drop out and both builds match alike. The
// status query is GetFileAttributesExA, which resolves the existence probe "Folder\." and a drive
// root "C:\." by the system's own path rules, where msvcrt's _stat64 adds rules of its own (it
// refuses a trailing separator, for one). A Win32 error is turned into an errno value by a small
// table that follows the runtime's own mapping. The key wait reads the console input buffer
// "CONIN$" with ReadConsoleInputA, which never echoes, so no console mode has to be changed.
#include "platform/platform.h"
#include "platform/platform_windows_support.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// <windows.h> renames WriteConsole to WriteConsoleA, which would hide this layer's own function.
#undef WriteConsole

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/wildcard.h"

namespace finvsort::platform {

namespace {

// The largest count handed to one _read or _write call, whose count is an unsigned int but whose
// result is an int.
constexpr std::size_t kMaxChunk = 1u << 30;
static_assert(kMaxChunk <= INT_MAX);

// True for the keys that end the wait without giving a character: function, arrow and navigation
// keys. Shift, Ctrl, Alt and the lock keys alone never count.
bool IsCountedKeyWithoutCharacter(WORD virtualKey) {
  if (virtualKey >= VK_F1 && virtualKey <= VK_F24) {
    return true;
  }
  switch (virtualKey) {
  case VK_LEFT:
  case VK_UP:
  case VK_RIGHT:
  case VK_DOWN:
  case VK_HOME:
  case VK_END:
  case VK_PRIOR:
  case VK_NEXT:
  case VK_INSERT:
  case VK_DELETE:
    return true;
  default:
    return false;
  }
}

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
  const unsigned int count = static_cast<unsigned int>(size < kMaxChunk ? size : kMaxChunk);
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
      *osError = ErrnoFromWin32(GetLastError());
      return false;
    }
  }
  // CREATE_NEW refuses any name that exists, and never follows a link planted since the look
  // above. Delete sharing lets CreateByReplacing move the file while it is open.
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *osError = ErrnoFromWin32(GetLastError());
    return false;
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
    const unsigned int count = static_cast<unsigned int>(size < kMaxChunk ? size : kMaxChunk);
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

// ---- FolderListing ----

struct FolderListing::State {
  HANDLE handle = INVALID_HANDLE_VALUE;            // the search handle
  WIN32_FIND_DATAW found = {};                     // the entry found last
  bool pending = false;                            // found is a match that Next has not yielded
  char pattern[ListingEntry::kNameCapacity] = {};  // the pattern part, kept: callers reuse theirs
  char name[ListingEntry::kNameCapacity] = {};     // found's name as Next hands it on
  bool nameExact = false;                          // name is found's name exactly
};

namespace {

// The code page in which the ANSI file functions (CreateFileA, _open) take names.
UINT FileNameCodePage() {
  return AreFileApisANSI() ? GetACP() : GetOEMCP();
}

// Converts a name found by the wide listing into the file functions' code page (name holds
// ListingEntry::kNameCapacity bytes): the exact form when there is one, else the closest text
// without best-fit letters, the code page's default character ("?") for each letter it lacks, which
// is how the console can show it. A best fit would turn "Łódź" into "Lódz", the name of another
// file that may well exist. The round trip catches what the flags cannot tell, as in UTF-8, where
// the flags are not allowed. True when the form is exact.
bool ConvertFoundName(const wchar_t* wideName, char* name) {
  constexpr int kCapacity = static_cast<int>(ListingEntry::kNameCapacity);
  const UINT codePage = FileNameCodePage();
  const bool utf8 = codePage == CP_UTF8;
  BOOL usedDefault = FALSE;
  const int length = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wideName, -1,
                                         name, kCapacity, nullptr, utf8 ? nullptr : &usedDefault);
  if (length <= 0) {
    // Longer in this code page than a name of the tool can be: shown cut.
    const int cut =
        WideCharToMultiByte(codePage, 0, wideName, -1, name, kCapacity - 1, nullptr, nullptr);
    name[cut > 0 ? cut : 0] = '\0';
    return false;
  }
  if (usedDefault) {
    return false;
  }
  wchar_t wideBack[MAX_PATH];
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name, -1, wideBack, MAX_PATH) > 0 &&
         std::wcscmp(wideBack, wideName) == 0;
}

// FindFirstFileW is wider than the rules the listing promises: it also matches a name by its 8.3
// short name ("*.xml" finds "data.xmlx" through "DATA~1.XML"), and its "?" may match nothing at
// the end of a name. Each name it finds is therefore checked again by the rules themselves, on the
// name as the listing hands it on. The tool's own files (the reserved prefix) are listed only for
// a pattern that itself starts with the prefix: the tool's own search for its leftovers.
bool ConvertAndMatch(const wchar_t* wideName, const char* pattern, char* name, bool& exact) {
  exact = ConvertFoundName(wideName, name);
  return (HasReservedPrefix(pattern) || !HasReservedPrefix(name)) && MatchWildcard(pattern, name);
}

}  // namespace

bool FolderListing::Open(const char* pathWithPattern) {
  Close();
  const char* patternStart = PatternStart(pathWithPattern);
  if (std::strlen(patternStart) >= ListingEntry::kNameCapacity) {
    return false;  // longer than any name it could match
  }
  // The tool's path texts are in the code page of the file functions. The wide listing finds the
  // names that this code page cannot hold as they are, where the narrow one would hand on a mangled
  // name that opens nothing (or another file).
  wchar_t widePath[2 * MAX_PATH];
  if (MultiByteToWideChar(FileNameCodePage(), 0, pathWithPattern, -1, widePath,
                          static_cast<int>(sizeof widePath / sizeof widePath[0])) <= 0) {
    return false;
  }
  state_ = new State;
  State& state = *state_;
  std::strcpy(state.pattern, patternStart);
  state.handle = FindFirstFileW(widePath, &state.found);
  if (state.handle == INVALID_HANDLE_VALUE) {
    Close();
    return false;
  }
  while (!ConvertAndMatch(state.found.cFileName, state.pattern, state.name, state.nameExact)) {
    if (!FindNextFileW(state.handle, &state.found)) {
      Close();
      return false;
    }
  }
  state.pending = true;
  return true;
}

bool FolderListing::Next(ListingEntry& entry) {
  if (state_ == nullptr) {
    return false;
  }
  State& state = *state_;
  if (state.pending) {
    state.pending = false;
  } else {
    do {
      if (!FindNextFileW(state.handle, &state.found)) {
        return false;
      }
    } while (!ConvertAndMatch(state.found.cFileName, state.pattern, state.name, state.nameExact));
  }
  static_assert(sizeof state.name == sizeof entry.name);
  std::memcpy(entry.name, state.name, sizeof entry.name);
  entry.nameUnrepresentable = !state.nameExact;
  entry.isFolder = (state.found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.size = static_cast<FilePosition>(
      (static_cast<std::uint64_t>(state.found.nFileSizeHigh) << 32) | state.found.nFileSizeLow);
  return true;
}

void FolderListing::Close() {
  if (state_ == nullptr) {
    return;
  }
  if (state_->handle != INVALID_HANDLE_VALUE) {
    FindClose(state_->handle);
  }
  delete state_;
  state_ = nullptr;
}

// ---- Console ----

void WriteConsole(const char* data, std::size_t size) {
  // stdout is in text mode: the runtime writes each line feed as CR LF.
  std::fwrite(data, 1, size, stdout);
}

void FlushConsole() {
  std::fflush(stdout);
}

void WaitForKey() {
  FlushConsole();
  // The console itself, not the standard input, which may be a file or a pipe.
  HandleGuard console(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  if (console.get() == INVALID_HANDLE_VALUE) {
    return;
  }
  for (;;) {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputA(console.get(), &record, 1, &count)) {
      return;  // the console went away: nobody is left to press a key
    }
    if (count != 1 || record.EventType != KEY_EVENT) {
      continue;
    }
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (!key.bKeyDown) {
      continue;
    }
    if (key.uChar.AsciiChar != 0 || IsCountedKeyWithoutCharacter(key.wVirtualKeyCode)) {
      return;
    }
  }
}

}  // namespace finvsort::platform
