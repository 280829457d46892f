// The run lock on Windows: LockFileEx on a lock file in the source folder, taken only on a regular
// file that stands at the lock's name (never on a folder or through a reparse point), and
// confirmed there before each step that must not be made twice.
//
// Design note: the lock file is opened without delete sharing, so that while a run holds it no
// other program can remove or rename it; the holder still confirms that the file at the name is
// the one it locked (volume serial number and file index), since a share on a network folder may
// not keep that rule, and keeps its time current against housekeeping that removes old files.
// The owner of the file is not compared with the run's account here: the share modes and the
// file's access rules decide who may open it. A lock file the run creates gets access rules of its
// own that let the run's account alone open it (none taken over from the folder), since an account
// that could open it could also hold it, and every run would find the folder busy for as long as
// that account liked. A lock file that stands already keeps the rules it has.
#include "platform/path_parts.h"
#include "platform/platform.h"
#include "platform/platform_windows_support.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace finvsort::platform {
namespace {

constexpr DWORD kNotALockFileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// The volume and file index of an open handle, and whether it is a plain file of one name.
struct HandleFacts {
  DWORD volume = 0;
  std::uint64_t index = 0;
  bool plainFile = false;
};

bool FactsOf(HANDLE handle, HandleFacts* facts) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    return false;
  }
  facts->volume = information.dwVolumeSerialNumber;
  facts->index =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  facts->plainFile = (information.dwFileAttributes & kNotALockFileAttributes) == 0 &&
                     information.nNumberOfLinks == 1 && GetFileType(handle) == FILE_TYPE_DISK;
  return true;
}

// Whether the entry at path (the entry itself, not what a reparse point leads to) is the file
// that handle holds.
bool SameFileAtName(HANDLE handle, const char* path) {
  const HandleGuard named(CreateFileA(
      path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  HandleFacts held;
  HandleFacts there;
  return named.get() != INVALID_HANDLE_VALUE && FactsOf(handle, &held) &&
         FactsOf(named.get(), &there) && there.plainFile && held.volume == there.volume &&
         held.index == there.index;
}

// Sets the file's last write time to now.
void TouchFile(HANDLE handle) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  (void)SetFileTime(handle, nullptr, nullptr, &now);
}

// Access rules that let the process's account alone open a file, none inherited from its folder:
// built in fixed buffers, valid while the object lives. Without the account (a token that cannot
// be read) attributes() is null, and a new file gets its folder's rules as before.
class OwnAccountOnly {
 public:
  OwnAccountOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return;
    }
    const HandleGuard tokenGuard(token);
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, user_, sizeof user_, &size)) {
      return;
    }
    PSID account = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
    if (!InitializeAcl(reinterpret_cast<PACL>(acl_), sizeof acl_, ACL_REVISION) ||
        !AddAccessAllowedAce(reinterpret_cast<PACL>(acl_), ACL_REVISION, FILE_ALL_ACCESS,
                             account) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<PACL>(acl_), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  OwnAccountOnly(const OwnAccountOnly&) = delete;
  OwnAccountOnly& operator=(const OwnAccountOnly&) = delete;
  ~OwnAccountOnly() = default;

  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  // A TOKEN_USER and the longest SID (68 bytes) fit with room to spare, and so does an ACL of
  // one entry for it.
  alignas(TOKEN_USER) unsigned char user_[256] = {};
  alignas(ACL) unsigned char acl_[256] = {};
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ready_ = false;
};

// Takes the lock on the file at path: the handle of the locked file in *held, for kHeld.
LockOutcome LockAtPath(const char* path, HANDLE* held, int* osError) {
  // The reparse point itself is opened, never what it leads to; no delete sharing, so that the
  // file cannot go while it is held. A file made here is for the run's account alone.
  OwnAccountOnly ownAccountOnly;
  const HANDLE file =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  ownAccountOnly.attributes(), OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(path);
    // A folder at the name refuses the open with "access denied".
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotALockFileAttributes) != 0) {
      return LockOutcome::kNotALockFile;
    }
    *osError = ErrnoFromWin32(error);
    return LockOutcome::kFailed;
  }
  HandleGuard guard(file);
  HandleFacts facts;
  if (!FactsOf(file, &facts)) {
    (void)FailWithLastError(osError);
    return LockOutcome::kFailed;
  }
  if (!facts.plainFile) {
    return LockOutcome::kNotALockFile;
  }
  OVERLAPPED whole = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    const DWORD error = GetLastError();
    *osError = ErrnoFromWin32(error);
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockOutcome::kBusy
                                                                      : LockOutcome::kFailed;
  }
  if (!SameFileAtName(file, path)) {
    *osError = EAGAIN;  // the file went or was replaced between the open and the lock
    return LockOutcome::kFailed;
  }
  TouchFile(file);
  *held = guard.Release();
  return LockOutcome::kHeld;
}

}  // namespace

// Windows offers no creation relative to a folder handle through the runtime: the lock goes by the
// folder's text, once that text still leads to the folder held, which nobody can rename or remove
// while it is held (and the run holds it from its preparation on).
LockOutcome FolderLock::Acquire(const FolderHandle& folder, const char* name, int* osError) {
  Release();
  const std::size_t folderLength = std::strlen(folder.path_);
  const std::size_t nameLength = std::strlen(name);
  if (folderLength + nameLength >= sizeof path_) {
    *osError = ENAMETOOLONG;
    return LockOutcome::kFailed;
  }
  std::memcpy(path_, folder.path_, folderLength);
  std::memcpy(path_ + folderLength, name, nameLength + 1);
  if (!folder.IsOpen()) {
    *osError = EBADF;
    return LockOutcome::kFailed;
  }
  if (!StillSameFolder(folder.path_, ToHandle(folder.handle_), osError)) {
    return LockOutcome::kFailed;
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  const LockOutcome outcome = LockAtPath(path_, &held, osError);
  if (outcome == LockOutcome::kHeld) {
    handle_ = FromHandle(held);
  }
  return outcome;
}

bool FolderLock::StandsAtName() const {
  return handle_ >= 0 && SameFileAtName(ToHandle(handle_), path_);
}

// No watch on Windows (platform_windows_lock_watch.cc): every look is the status query's.
bool FolderLock::ConfirmBeforeName() {
  return StandsAtName();
}

bool FolderLock::Confirm() {
  if (handle_ < 0) {
    return false;
  }
  TouchFile(ToHandle(handle_));
  return StandsAtName();
}

void FolderLock::Release() {
  if (handle_ >= 0) {
    CloseHandle(ToHandle(handle_));  // closing the handle releases its lock
    handle_ = -1;
  }
}

}  // namespace finvsort::platform
