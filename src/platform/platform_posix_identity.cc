// File identities and the removals that depend on them, on POSIX. A removal opens the folder of
// the file through the checked walk (platform_posix_walk.cc) and looks and unlinks relative to it,
// so no link of another account on the way leads it to a file outside the tool's folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/platform_posix_support.h"
#include "platform/storage_observer.h"

namespace finvsort::platform {

using posix::kLocalPathCapacity;
using posix::ToDescriptor;
using posix::ToLocalPath;

namespace {

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void FillIdentity(const struct stat& status, FileIdentity* identity) {
  identity->device = static_cast<std::uint64_t>(status.st_dev);
  identity->fileId = static_cast<std::uint64_t>(status.st_ino);
  identity->size = static_cast<FilePosition>(status.st_size);
  identity->modified = Nanoseconds(status.st_mtim);
}

// Removes the file at path in its folder, opened by the checked walk; with expected, only while
// the file there is still of that identity (else *changed, nothing removed, *osError untouched).
// Each removal is a step that the storage observer of the tests sees, offered once the file is
// known to be the one to go.
bool RemoveInCheckedFolder(const char* path, const FileIdentity* expected, bool* changed,
                           int* osError) {
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  const char* name = nullptr;
  bool foreign = false;
  const posix::ScopedDescriptor folder(posix::OpenParentChecked(local, &name, &foreign, osError));
  if (folder.get() == -1) {
    return false;
  }
  if (expected != nullptr) {
    struct stat status {};
    if (fstatat(folder.get(), name, &status, 0) != 0) {
      *osError = errno;
      return false;
    }
    FileIdentity now;
    FillIdentity(status, &now);
    // The window between this look and the unlink is two system calls; POSIX offers no removal
    // of an entry on condition of what it is.
    if (!(now == *expected)) {
      *changed = true;
      return false;
    }
  }
  if (StepRefused(StorageStep::kRemove, path, osError)) {
    return false;
  }
  if (unlinkat(folder.get(), name, 0) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

}  // namespace

bool InputFile::Identity(FileIdentity* identity, int* osError) const {
  struct stat status {};
  if (fstat(ToDescriptor(handle_), &status) != 0) {
    *osError = errno;
    return false;
  }
  FillIdentity(status, identity);
  return true;
}

bool StagedFile::Identity(FileIdentity* identity, int* osError) const {
  struct stat status {};
  if (fstat(ToDescriptor(handle_), &status) != 0) {
    *osError = errno;
    return false;
  }
  FillIdentity(status, identity);
  return true;
}

PermissionBits InputFile::Permissions() const {
  struct stat status {};
  if (fstat(ToDescriptor(handle_), &status) != 0) {
    return 0;
  }
  return static_cast<PermissionBits>(status.st_mode) & (S_IRWXU | S_IRWXG | S_IRWXO);
}

bool IdentityOfPath(const char* path, FileIdentity* identity, int* osError) {
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  struct stat status {};
  if (stat(local, &status) != 0) {
    *osError = errno;
    return false;
  }
  FillIdentity(status, identity);
  return true;
}

bool RemoveIfSame(const char* path, const FileIdentity& expected, bool* changed, int* osError) {
  *changed = false;
  return RemoveInCheckedFolder(path, &expected, changed, osError);
}

bool RemoveOwnFile(const char* path, int* osError) {
  bool changed = false;
  return RemoveInCheckedFolder(path, nullptr, &changed, osError);
}

}  // namespace finvsort::platform
