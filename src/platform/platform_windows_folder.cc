// The folders of a run on Windows: each path is looked at part by part for reparse points
// (symbolic links, junctions, mount points) before it is used, and a reparse point is passed only
// when the run's own account, the Administrators group or SYSTEM owns it. A folder is then held
// open for the run without delete sharing, so that nobody can rename or remove it, nor put a
// junction in its place, while the run works in it; the calls inside it go by the folder's text,
// since Windows offers no creation relative to a folder handle through the runtime, and each one
// checks first that the text still leads to the folder held.
#include "core/text_rules.h"
#include "platform/platform.h"
#include "platform/platform_run_facts.h"
#include "platform/platform_windows_support.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <aclapi.h>
#include <direct.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace finvsort::platform {
namespace {

// What a foreign reparse point gives: the Windows runtime has no text for ELOOP.
constexpr int kForeignLinkError = EACCES;

// Frees what GetSecurityInfo handed out, on every path.
class SecurityDescriptor {
 public:
  SecurityDescriptor() = default;
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  ~SecurityDescriptor() {
    if (descriptor_ != nullptr) {
      LocalFree(descriptor_);
    }
  }
  PSECURITY_DESCRIPTOR* out() { return &descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// True when sid is the account the process runs as.
bool IsProcessAccount(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  const HandleGuard guard(token);
  // A TOKEN_USER and the longest SID (68 bytes) fit with room to spare.
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    return false;
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer);
  return EqualSid(user->User.Sid, sid) != 0;
}

// True when the reparse point at path (itself, not what it leads to) is owned by the run's
// account, the Administrators group or SYSTEM.
bool IsTrustedReparsePoint(const char* path) {
  const HANDLE point = CreateFileA(
      path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (point == INVALID_HANDLE_VALUE) {
    return false;
  }
  const HandleGuard guard(point);
  PSID owner = nullptr;
  SecurityDescriptor descriptor;
  if (GetSecurityInfo(point, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, descriptor.out()) != ERROR_SUCCESS ||
      owner == nullptr) {
    return false;
  }
  return IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(owner, WinLocalSystemSid) || IsProcessAccount(owner);
}

// Where the parts of path begin after its root ("C:\", "\\server\share\", "\" or nothing).
std::size_t RootLength(const char* path) {
  std::size_t at = 0;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    at = 2;
    for (int part = 0; part < 2 && path[at] != '\0'; ++part) {  // the server and the share
      while (path[at] != '\0' && !IsSeparator(path[at])) {
        ++at;
      }
      while (IsSeparator(path[at])) {
        ++at;
      }
    }
    return at;
  }
  if (path[0] != '\0' && path[1] == ':') {
    at = 2;
  }
  while (IsSeparator(path[at])) {
    ++at;
  }
  return at;
}

}  // namespace

bool PassesOnlyTrustedLinks(const char* path, int* osError) {
  char prefix[FolderHandle::kPathCapacity];
  const std::size_t length = std::strlen(path);
  if (length >= sizeof prefix) {
    *osError = ENAMETOOLONG;
    return false;
  }
  std::size_t at = RootLength(path);
  while (at < length) {
    while (at < length && !IsSeparator(path[at])) {
      ++at;
    }
    std::memcpy(prefix, path, at);
    prefix[at] = '\0';
    const DWORD attributes = GetFileAttributesA(prefix);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return true;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !IsTrustedReparsePoint(prefix)) {
      *osError = kForeignLinkError;
      return false;
    }
    while (at < length && IsSeparator(path[at])) {
      ++at;
    }
  }
  return true;
}

namespace {

// The volume and file index of an open file or folder; false when the system cannot tell.
bool IdentityOf(HANDLE handle, std::uint64_t* volume, std::uint64_t* index) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    return false;
  }
  *volume = information.dwVolumeSerialNumber;
  *index =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

HANDLE OpenFolderForHolding(const char* path) {
  // Without FILE_SHARE_DELETE: while the run holds it, the folder can be neither renamed nor
  // removed, so nothing else can come to stand under its name. The right asked for must be one
  // that the sharing rules count (a handle of attributes alone would hold nothing): the list
  // right, or, in a folder that may be written but not listed, the traverse right.
  const HANDLE listed = CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (listed != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) {
    return listed;
  }
  return CreateFileA(path, FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsTrustedAccount(PSID sid) {
  return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(sid, WinLocalSystemSid) || IsProcessAccount(sid);
}

// The rights over a folder's entries by which an account can put a folder in it, or take one
// away to put its own in its place.
constexpr DWORD kPlacingRights = FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC |
                                 WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The owner (and with dacl the access list) of the file or folder at path; false when the system
// keeps none there (a volume without security, such as FAT) or will not say.
bool ReadSecurity(const char* path, PSID* owner, PACL* dacl, SecurityDescriptor& descriptor) {
  const HANDLE opened =
      CreateFileA(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return false;
  }
  const HandleGuard guard(opened);
  const SECURITY_INFORMATION wanted =
      OWNER_SECURITY_INFORMATION | (dacl != nullptr ? DACL_SECURITY_INFORMATION : 0);
  return GetSecurityInfo(opened, SE_FILE_OBJECT, wanted, owner, nullptr, dacl, nullptr,
                         descriptor.out()) == ERROR_SUCCESS &&
         *owner != nullptr;
}

// Whether the folder held (at text, its path without a trailing separator) belongs to another
// account than the run's, Administrators or SYSTEM, in a folder that such an account owns or in
// which its access list lets such an account make or remove folders (platform_folders.h). The
// folder that holds it is found from the path the system gives for the held folder, whatever
// reparse points led to it, else from text. A folder whose owner the system keeps no record of
// is used as before.
bool MayBePlacedByOther(HANDLE held, const char* text) {
  char path[FolderHandle::kPathCapacity];
  const DWORD finalLength =
      GetFinalPathNameByHandleA(held, path, sizeof path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (finalLength == 0 || finalLength >= sizeof path) {
    std::memcpy(path, text, std::strlen(text) + 1);  // the caller's text fits a folder text
  }
  PSID owner = nullptr;
  SecurityDescriptor folderSecurity;
  if (!ReadSecurity(path, &owner, nullptr, folderSecurity) || IsTrustedAccount(owner)) {
    return false;
  }
  char holder[FolderHandle::kPathCapacity];
  const std::size_t length = std::strlen(path);
  std::size_t cut = length;
  while (cut > RootLength(path) && !IsSeparator(path[cut - 1])) {
    --cut;
  }
  if (cut == 0) {
    holder[0] = '.';
    holder[1] = '\0';
  } else {
    std::memcpy(holder, path, cut);
    holder[cut] = '\0';
  }
  PSID holderOwner = nullptr;
  PACL access = nullptr;
  SecurityDescriptor holderSecurity;
  if (!ReadSecurity(holder, &holderOwner, &access, holderSecurity)) {
    return true;  // another account's folder in a folder that will not say who may write it
  }
  if (!IsTrustedAccount(holderOwner) || access == nullptr) {
    return true;  // no access list at all lets everybody do everything
  }
  for (DWORD index = 0; index < access->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(access, index, &entry)) {
      return true;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kPlacingRights) != 0 &&
        !IsTrustedAccount(static_cast<PSID>(&allowed->SidStart))) {
      return true;
    }
  }
  return false;
}

}  // namespace

// True when the folder text still leads to the folder held; else false with EACCES.
bool StillSameFolder(const char* text, HANDLE held, int* osError) {
  std::uint64_t heldVolume = 0;
  std::uint64_t heldIndex = 0;
  std::uint64_t nowVolume = 0;
  std::uint64_t nowIndex = 0;
  const HANDLE now = CreateFileA(text, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const HandleGuard guard(now);
  if (now == INVALID_HANDLE_VALUE || !IdentityOf(held, &heldVolume, &heldIndex) ||
      !IdentityOf(now, &nowVolume, &nowIndex) || heldVolume != nowVolume || heldIndex != nowIndex) {
    *osError = kForeignLinkError;
    return false;
  }
  return true;
}

bool JoinName(const char* folder, const char* name, char (&path)[FolderHandle::kPathCapacity],
              int* osError) {
  const std::size_t folderLength = std::strlen(folder);
  const std::size_t nameLength = std::strlen(name);
  if (folderLength + nameLength >= sizeof path) {
    *osError = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path, folder, folderLength);
  std::memcpy(path + folderLength, name, nameLength + 1);
  return true;
}

// ---- FolderHandle ----

FolderHandle::OpenOutcome FolderHandle::Open(const char* path, bool createLastLevel, int* osError) {
  Close();
  const std::size_t length = std::strlen(path);
  const bool separated = length > 0 && IsSeparator(path[length - 1]);
  if (length + 2 > sizeof path_) {
    *osError = ENAMETOOLONG;
    return OpenOutcome::kFailed;
  }
  std::memcpy(path_, path, length + 1);
  if (!separated) {
    path_[length] = '\\';
    path_[length + 1] = '\0';
  }
  char withoutSeparator[kPathCapacity];
  std::memcpy(withoutSeparator, path_, std::strlen(path_) + 1);
  std::size_t end = std::strlen(withoutSeparator);
  while (end > RootLength(withoutSeparator) && IsSeparator(withoutSeparator[end - 1])) {
    withoutSeparator[--end] = '\0';
  }
  int error = 0;
  if (!PassesOnlyTrustedLinks(withoutSeparator, &error)) {
    *osError = error;
    path_[0] = '\0';
    return OpenOutcome::kFailed;
  }
  DWORD attributes = GetFileAttributesA(withoutSeparator);
  if (attributes == INVALID_FILE_ATTRIBUTES && createLastLevel) {
    // A folder that another run made meanwhile is as good as one made here.
    if (_mkdir(withoutSeparator) != 0 && errno != EEXIST) {
      *osError = errno;
      path_[0] = '\0';
      return OpenOutcome::kFailed;
    }
    attributes = GetFileAttributesA(withoutSeparator);
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    path_[0] = '\0';
    return OpenOutcome::kHeldByFile;
  }
  const HANDLE folder = OpenFolderForHolding(withoutSeparator);
  if (folder == INVALID_HANDLE_VALUE) {
    path_[0] = '\0';
    (void)FailWithLastError(osError);
    return OpenOutcome::kFailed;
  }
  // Held first, so that the folder looked at is the one that stays.
  handle_ = FromHandle(folder);
  if (MayBePlacedByOther(folder, withoutSeparator)) {
    Close();
    *osError = EPERM;
    return OpenOutcome::kPlacedByOther;
  }
  return OpenOutcome::kOpened;
}

FolderHandle::OpenOutcome FolderHandle::OpenFolderOf(const char* path, char* name,
                                                     std::size_t capacity, int* osError) {
  Close();
  const std::size_t length = std::strlen(path);
  std::size_t nameStart = length;
  while (nameStart > RootLength(path) && !IsSeparator(path[nameStart - 1])) {
    --nameStart;
  }
  if (nameStart == length || length - nameStart >= capacity || nameStart + 3 > kPathCapacity) {
    *osError = nameStart == length ? EISDIR : ENAMETOOLONG;
    return OpenOutcome::kFailed;
  }
  // The file's own name is checked as the parts before it are: a reparse point there is followed
  // only when a trusted account owns it. The folder is held as any folder of the run is.
  int error = 0;
  if (!PassesOnlyTrustedLinks(path, &error)) {
    *osError = error;
    return OpenOutcome::kFailed;
  }
  char folder[kPathCapacity];
  if (nameStart == 0) {
    std::memcpy(folder, ".\\", 3);
  } else {
    std::memcpy(folder, path, nameStart);
    folder[nameStart] = '\0';
  }
  std::memcpy(name, path + nameStart, length - nameStart + 1);
  const OpenOutcome outcome = Open(folder, false, osError);
  if (outcome == OpenOutcome::kHeldByFile) {
    *osError = ENOTDIR;
    return OpenOutcome::kFailed;
  }
  return outcome;
}

bool FolderHandle::LibraryPathOf(const char* name, char* text, std::size_t capacity,
                                 bool* asGiven) const {
  *asGiven = false;
  char path[kPathCapacity];
  int osError = 0;
  return handle_ >= 0 && JoinName(path_, name, path, &osError) && LibraryPath(path, text, capacity);
}

void FolderHandle::Close() {
  if (handle_ >= 0) {
    CloseHandle(ToHandle(handle_));
    handle_ = -1;
  }
  path_[0] = '\0';
}

}  // namespace finvsort::platform
