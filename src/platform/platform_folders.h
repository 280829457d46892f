// Folders reached without a stranger's link: the third part of the platform layer's declarations,
// included at the end of platform.h (include that). FolderHandle lives in platform_posix_folder.cc
// (with the checked walk in platform_posix_walk.cc) and platform_windows_folder.cc.
//
// Other accounts may write where the tool works. A link that such an account plants in a folder
// path would lead a run of root, or of a service account, to wherever the link points, and the
// tool would write its files there. So a folder path is walked one part at a time, from its start
// (a relative path from the current folder), and a link is followed only when the run's own
// account or root owns it (on Windows: the run's account, Administrators or SYSTEM), as an
// administrator's layout has it. Any other link ends the walk with ELOOP ("Too many levels of
// symbolic links"; EACCES on Windows, whose runtime has no text for ELOOP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/platform.h"

namespace finvsort::platform {

// A folder opened once, through a path checked as above, and kept open for the run. On Linux every
// file the tool makes in it, and the probe, is made relative to the open folder (openat, linkat),
// so a link swapped in for the folder or for a folder above it after the check changes nothing.
// On Windows the folder is held open without delete sharing, so it can be neither renamed nor
// removed, nor replaced by a junction, while the run holds it; calls there go by the path text.
// Move-only: the folder moved to holds the handle, the one moved from is left closed.
class FolderHandle {
 public:
  static constexpr std::size_t kPathCapacity = 320;  // a folder text, as StagedFile's

  FolderHandle() = default;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  FolderHandle(FolderHandle&& other) noexcept { TakeFrom(other); }
  FolderHandle& operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
      Close();
      TakeFrom(other);
    }
    return *this;
  }
  ~FolderHandle() { Close(); }

  enum class OpenOutcome {
    kOpened,
    kHeldByFile,  // something other than a folder holds the folder's name (its last level)
    kFailed,      // *osError tells why; ELOOP (EACCES on Windows) for another account's link
  };

  // Opens the folder at path (a folder text, with or without its trailing separator), walking it
  // as described above. With createLastLevel a missing last level is made first (its parent must
  // exist); a folder that another process made meanwhile counts as made here.
  [[nodiscard]] OpenOutcome Open(const char* path, bool createLastLevel, int* osError);
  // Opens the folder that holds the file at path (a tool path, not a folder text), walking it as
  // above, and gives the file's own name in it (capacity bytes). On POSIX a link at the file's name
  // is followed as one on the way is, and what the name given stands for is no link; on Windows
  // the name is the path's last part as it stands. kFailed with ELOOP (EACCES) for another
  // account's link; a missing folder is not made.
  [[nodiscard]] OpenOutcome OpenFolderOf(const char* path, char* name, std::size_t capacity,
                                         int* osError);
  // The path by which a library that makes its own system calls (SQLite) reaches the file name in
  // this folder, in the form LibraryPath (platform_run_facts.h) gives. On Linux it goes through
  // the folder's descriptor (/proc/self/fd/N/name), so that it reaches this folder whatever has
  // become of the folder's path text, and *asGiven is set: the library must take it as it is and
  // never resolve its links into a path text. On Windows the folder's text and the name, which
  // the held folder keeps naming; *asGiven is cleared. false when it does not fit.
  [[nodiscard]] bool LibraryPathOf(const char* name, char* text, std::size_t capacity,
                                   bool* asGiven) const;
  void Close();
  [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }

  // Removes the file name (without folder) in this folder, never following a link. false on
  // failure.
  [[nodiscard]] bool RemoveFile(const char* name, int* osError) const;

 private:
  friend class FolderLock;
  friend class OutputFile;
  friend class StagedFile;

  void TakeFrom(FolderHandle& other) noexcept {
    handle_ = std::exchange(other.handle_, -1);
    for (std::size_t i = 0; i < kPathCapacity; ++i) {
      path_[i] = other.path_[i];
    }
    other.path_[0] = '\0';
  }

  std::intptr_t handle_ = -1;      // descriptor (a Win32 handle on Windows), -1 when closed
  char path_[kPathCapacity] = {};  // the folder text it was opened by, ending in a separator
};

}  // namespace finvsort::platform
