// The folders of a run on POSIX: each opened once through the checked walk
// (platform_posix_walk.cc) and kept open, and the files the tool makes or removes directly in one,
// relative to its descriptor. The staged files made in an open folder live with the other staged
// file calls in platform_posix_delivery.cc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/text_rules.h"
#include "platform/platform.h"
#include "platform/platform_posix_support.h"
#include "platform/storage_observer.h"

namespace finvsort::platform {

using posix::kLocalPathCapacity;
using posix::ToDescriptor;
using posix::ToLocalPath;

namespace {

// Keeps the folder text, with its trailing separator, in text. false when it does not fit.
bool KeepText(const char* path, char* text, std::size_t capacity) {
  const std::size_t length = std::strlen(path);
  const bool separated = length > 0 && IsSeparator(path[length - 1]);
  if (length + 2 > capacity) {
    return false;
  }
  std::memcpy(text, path, length);
  if (!separated) {
    text[length] = '/';
  }
  text[length + (separated ? 0 : 1)] = '\0';
  return true;
}

}  // namespace

int posix::CreateFreshAt(int folder, const char* name, int* osError) {
  struct stat status {};
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(status.st_mode)) {
      *osError = NotRegularFileError(status.st_mode);
      return -1;
    }
    if (unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
      *osError = errno;
      return -1;
    }
  }
  // Whatever the look above missed or met since, the exclusive creation refuses: it never follows
  // a link and always makes a new regular file, so it can meet no pipe or device to wait on. Any
  // other failure of the look is left to the creation, whose error is the one reported.
  const int descriptor =
      openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    *osError = errno;
  }
  return descriptor;
}

// ---- FolderHandle ----

FolderHandle::OpenOutcome FolderHandle::Open(const char* path, bool createLastLevel, int* osError) {
  Close();
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return OpenOutcome::kFailed;
  }
  if (!KeepText(path, path_, sizeof path_)) {
    *osError = ENAMETOOLONG;
    return OpenOutcome::kFailed;
  }
  std::size_t length = std::strlen(local);
  while (length > 1 && local[length - 1] == '/') {
    local[--length] = '\0';
  }
  // The last level is opened (or made) in its parent, which the walk opened and checked; the root
  // is the last level of its own parent.
  char* separator = std::strrchr(local, '/');
  const char* name = local;
  bool foreign = false;
  int error = 0;
  int parentDescriptor = AT_FDCWD;
  if (separator != nullptr) {
    name = separator[1] == '\0' ? "." : separator + 1;
    if (separator == local) {
      parentDescriptor = open("/", posix::kFolderPathFlags);
      error = errno;
    } else {
      *separator = '\0';
      parentDescriptor =
          posix::OpenChecked(AT_FDCWD, local, posix::kFolderPathFlags, 0, &foreign, &error);
    }
    if (parentDescriptor < 0) {
      *osError = error;
      return OpenOutcome::kFailed;
    }
  }
  const posix::ScopedDescriptor parent(parentDescriptor);
  bool readable = false;
  int descriptor =
      posix::OpenFolderEntryChecked(parentDescriptor, name, &readable, &foreign, &error);
  if (descriptor < 0 && error == ENOENT && createLastLevel) {
    // A folder that another run made meanwhile is as good as one made here.
    if (mkdirat(parentDescriptor, name, 0777) != 0 && errno != EEXIST) {
      *osError = errno;
      return OpenOutcome::kFailed;
    }
    descriptor = posix::OpenFolderEntryChecked(parentDescriptor, name, &readable, &foreign, &error);
  }
  if (descriptor < 0) {
    *osError = error;
    return error == ENOTDIR && !foreign ? OpenOutcome::kHeldByFile : OpenOutcome::kFailed;
  }
  posix::ScopedDescriptor opened(descriptor);
  if (posix::MayBePlacedByOther(descriptor, parentDescriptor)) {
    *osError = EPERM;
    return OpenOutcome::kPlacedByOther;
  }
  handle_ = opened.Release();
  return OpenOutcome::kOpened;
}

FolderHandle::OpenOutcome FolderHandle::OpenFolderOf(const char* path, char* name,
                                                     std::size_t capacity, int* osError) {
  Close();
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return OpenOutcome::kFailed;
  }
  const int descriptor = posix::OpenFileFolderChecked(local, name, capacity, osError);
  if (descriptor < 0) {
    return OpenOutcome::kFailed;
  }
  posix::ScopedDescriptor opened(descriptor);
  // Held to the rule of the run's folders: another account's folder where it may have put it is
  // none to trust with the file.
  if (posix::MayBePlacedByOther(descriptor, descriptor)) {
    *osError = EPERM;
    return OpenOutcome::kPlacedByOther;
  }
  handle_ = opened.Release();
  return OpenOutcome::kOpened;
}

bool FolderHandle::LibraryPathOf(const char* name, char* text, std::size_t capacity,
                                 bool* asGiven) const {
  *asGiven = true;
  const int written =
      std::snprintf(text, capacity, "/proc/self/fd/%d/%s", ToDescriptor(handle_), name);
  return handle_ >= 0 && written > 0 && static_cast<std::size_t>(written) < capacity;
}

void FolderHandle::Close() {
  if (handle_ >= 0) {
    (void)close(ToDescriptor(handle_));
    handle_ = -1;
  }
  path_[0] = '\0';
}

bool FolderHandle::RemoveFile(const char* name, int* osError) const {
  if (handle_ < 0) {
    *osError = EBADF;
    return false;
  }
  if (unlinkat(ToDescriptor(handle_), name, 0) != 0) {
    *osError = errno;
    return false;
  }
  return true;
}

// ---- OutputFile in an open folder ----

bool OutputFile::CreateFresh(const FolderHandle& folder, const char* name,
                             ContentMode /*contentMode*/, int* osError) {
  int ignored = 0;
  (void)Close(&ignored);
  if (!folder.IsOpen()) {
    *osError = EBADF;
    return false;
  }
  const int descriptor = posix::CreateFreshAt(ToDescriptor(folder.handle_), name, osError);
  if (descriptor < 0) {
    return false;
  }
  handle_ = descriptor;
  return true;
}

// ---- The run log, made in its folder through the checked walk ----

bool OutputFile::CreateByReplacing(const char* path, const char* temporaryPath,
                                   ContentMode /*contentMode*/, int* osError) {
  int ignored = 0;
  (void)Close(&ignored);
  char local[kLocalPathCapacity];
  char localTemporary[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError) || !ToLocalPath(temporaryPath, localTemporary, osError)) {
    return false;
  }
  // The temporary file lies in the log's folder: only its own name counts.
  const char* temporaryName = std::strrchr(localTemporary, '/');
  temporaryName = temporaryName == nullptr ? localTemporary : temporaryName + 1;
  // The folder is walked as a folder path is, and everything below happens in what the walk
  // opened: another account's link on the way leaves the log unmade, as a missing folder does.
  const char* name = nullptr;
  bool foreign = false;
  const posix::ScopedDescriptor folder(posix::OpenParentChecked(local, &name, &foreign, osError));
  if (folder.get() == -1) {
    return false;
  }
  // A write-protected regular file stays: its protection keeps its content, as it did when the
  // file itself was opened, and under root too.
  struct stat status {};
  if (fstatat(folder.get(), name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    int error = EISDIR;
    if (S_ISDIR(status.st_mode) ||
        posix::IsWriteProtectedAt(folder.get(), name, status.st_mode, &error)) {
      *osError = error;
      return false;
    }
  }
  const int descriptor = posix::CreateFreshAt(folder.get(), temporaryName, osError);
  if (descriptor < 0) {
    return false;
  }
  handle_ = descriptor;
  if (renameat(folder.get(), temporaryName, folder.get(), name) != 0) {
    *osError = errno;
    (void)Close(&ignored);
    (void)unlinkat(folder.get(), temporaryName, 0);
    return false;
  }
  return true;
}

// ---- StagedFile in an open folder ----

// The file is made relative to the folder's descriptor, which it keeps (borrowed) for its name.
bool StagedFile::Create(const FolderHandle& folder, const char* folderText, int* osError,
                        PermissionBits permissions) {
  if (!folder.IsOpen()) {
    return Create(folderText, osError, permissions);
  }
  Discard();
  if (StepRefused(StorageStep::kStage, folderText, osError, this)) {
    return false;
  }
  char local[kLocalPathCapacity];
  if (!ToLocalPath(folderText, local, osError)) {
    return false;
  }
  folder_ = folder.handle_;
  if (CreateIn(ToDescriptor(folder_), ".", local, permissions, osError)) {
    return true;
  }
  folder_ = -1;
  return false;
}

}  // namespace finvsort::platform
