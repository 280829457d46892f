// The folder that holds a file, opened by the file's path text, and the lock taken by its path
// text, the same on both systems: the folder part is opened as every folder is
// (platform_folders.h), and the lock is taken in it by its name.
#include <cerrno>
#include <cstring>

#include "platform/path_parts.h"
#include "platform/platform.h"

namespace finvsort::platform {

FolderHandle::OpenOutcome FolderHandle::OpenHolderOf(const char* filePath, int* osError) {
  const std::size_t nameStart = NameStart(filePath);
  char folderText[kPathCapacity] = "./";
  if (nameStart >= sizeof folderText) {
    Close();
    *osError = ENAMETOOLONG;
    return OpenOutcome::kFailed;
  }
  if (nameStart > 0) {
    std::memcpy(folderText, filePath, nameStart);
    folderText[nameStart] = '\0';
  }
  return Open(folderText, false, osError);
}

LockOutcome FolderLock::Acquire(const char* path, int* osError) {
  Release();
  const std::size_t length = std::strlen(path);
  if (length >= sizeof path_) {
    *osError = ENAMETOOLONG;
    return LockOutcome::kFailed;
  }
  FolderHandle folder;
  LockOutcome outcome = LockOutcome::kFailed;
  switch (folder.OpenHolderOf(path, osError)) {
  case FolderHandle::OpenOutcome::kOpened:
    outcome = Acquire(folder, path + NameStart(path), osError);
    break;
  case FolderHandle::OpenOutcome::kHeldByFile:
    *osError = ENOTDIR;  // what opening the lock file below a file would have said
    break;
  case FolderHandle::OpenOutcome::kPlacedByOther:
  case FolderHandle::OpenOutcome::kFailed:
    break;
  }
  std::memcpy(path_, path, length + 1);
  return outcome;
}

}  // namespace finvsort::platform
