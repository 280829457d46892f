// The files the tool makes or removes directly in a folder held open for the run on Windows: each
// call goes by the folder's text, after checking that the text still leads to the folder held.
#include <cerrno>

#include "platform/platform.h"
#include "platform/platform_folders.h"
#include "platform/platform_windows_support.h"

namespace finvsort::platform {

bool FolderHandle::RemoveFile(const char* name, int* osError) const {
  if (handle_ < 0) {
    *osError = EBADF;
    return false;
  }
  char path[kPathCapacity];
  return JoinName(path_, name, path, osError) &&
         StillSameFolder(path_, ToHandle(handle_), osError) && platform::RemoveFile(path, osError);
}

bool OutputFile::CreateFresh(const FolderHandle& folder, const char* name, ContentMode contentMode,
                             int* osError) {
  if (!folder.IsOpen()) {
    *osError = EBADF;
    return false;
  }
  char path[FolderHandle::kPathCapacity];
  return JoinName(folder.path_, name, path, osError) &&
         StillSameFolder(folder.path_, ToHandle(folder.handle_), osError) &&
         CreateFresh(path, contentMode, osError);
}

bool StagedFile::Create(const FolderHandle& folder, const char* folderText, int* osError,
                        PermissionBits permissions) {
  if (folder.IsOpen() && !StillSameFolder(folder.path_, ToHandle(folder.handle_), osError)) {
    return false;
  }
  return Create(folderText, osError, permissions);
}

}  // namespace finvsort::platform
