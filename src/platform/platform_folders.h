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
//
// A folder itself can be put in place the same way: an account that may write the folder above it
// can make the folder before the tool does, or rename the administrator's away and make its own,
// and then empties what the tool delivers into it. So the folder found at the end of the walk is
// used only when root or the run's own account owns it, or when no other account could have put it
// there: the folder that really holds it (whatever links led to it) belongs to root or the run's
// account and neither its group nor anyone else may write it. The sticky bit does not count, since
// it lets any writer make a folder that is missing and lets each owner replace its own. On Windows
// the owners are those trusted with links, and "may write" is what the access list of the folder
// that holds it grants: the right to make or remove folders in it; a volume that keeps no owners
// (FAT) has nothing to check.
//
// A folder is held without needing the right to list it: one that may be written and searched but
// not read (mode 0333) still takes the files the tool makes in it.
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
    kHeldByFile,     // something other than a folder holds the folder's name (its last level)
    kPlacedByOther,  // the folder belongs to another account that may have put it there
    kFailed,         // *osError tells why; ELOOP (EACCES on Windows) for another account's link
  };

  // Opens the folder at path (a folder text, with or without its trailing separator), walking it
  // as described above. With createLastLevel a missing last level is made first (its parent must
  // exist); a folder that another process made meanwhile counts as made here. kPlacedByOther
  // when the folder at the end of the walk belongs to another account than root or the run's own
  // and such an account may have put it there (see above); the folder is then not held. On POSIX
  // the folder is held for reading where the run's account may read it, else by a descriptor that
  // serves only the calls made relative to it; on Windows with the list right, else the traverse
  // right.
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

  // Opens the folder that holds the file filePath names (the text in front of its last
  // separator; the current folder when it has none), as Open does without making anything: the
  // same walk, the same owner checks, the same outcomes. The file itself is not looked at. For a
  // file that the tool opens by path while it trusts only its folder (such as the history), so
  // that a link or a folder of another account on the way refuses it as the eight folders are
  // refused.
  [[nodiscard]] OpenOutcome OpenHolderOf(const char* filePath, int* osError);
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
