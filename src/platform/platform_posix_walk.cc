// The checked walk of a path on POSIX: every part is opened relative to the folder before it, with
// O_NOFOLLOW, so the system itself never follows a link. A link is looked at first (fstatat without
// following it): one that root or the run's own account owns is read and its text walked in turn,
// as the system would walk it; one that another account owns ends the walk. Nothing is ever
// reached by a path text that could be changed between the check and the use: each step holds the
// descriptor of the folder it stands in.
//
// Why owners: a folder that upload accounts may write into is theirs to fill, not to point
// elsewhere. A link of root or of the run's own account is part of how the administrator laid the
// folders out; a link of anyone else could lead a run of root to /etc or /root. The same holds for
// a folder itself: one that another account made, or swapped in for the administrator's, where
// such an account may write, is that account's to empty.
//
// The folders on the way are opened without the read right (kFolderPathFlags): a walk only looks
// up names in them, which the search right alone allows, so a folder that may be written and
// searched but not listed (0333, 0711) is passed as the system itself would pass it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_posix_support.h"

namespace finvsort::platform::posix {
namespace {

// Links read within one walk: an administrator's layout needs few; the system itself allows 40.
// Each level holds one path buffer on the stack.
constexpr int kMaxLinkDepth = 8;

constexpr int kFolderFlags = kFolderPathFlags;

// The same entry, unchanged: a link's text cannot change, so a link of the same inode whose status
// did not change (a rename changes it) still holds the text that was read.
bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A descriptor of the walk: closed when it goes, unless it is the borrowed start (or AT_FDCWD).
class WalkStep {
 public:
  explicit WalkStep(int borrowed) : descriptor_(borrowed) {}
  WalkStep(const WalkStep&) = delete;
  WalkStep& operator=(const WalkStep&) = delete;
  ~WalkStep() { Drop(); }
  void Own(int descriptor) {
    Drop();
    descriptor_ = descriptor;
    owned_ = true;
  }
  int Release() {
    owned_ = false;
    return descriptor_;
  }
  [[nodiscard]] int get() const { return descriptor_; }
  [[nodiscard]] bool owned() const { return owned_; }

 private:
  void Drop() {
    if (owned_ && descriptor_ >= 0) {
      (void)close(descriptor_);
    }
    owned_ = false;
  }
  int descriptor_;
  bool owned_ = false;
};

int OpenPath(int start, char* path, int flags, unsigned mode, int depth, bool* foreign,
             int* osError);

// Opens the one name in parent, reading a trusted link and walking its text.
int OpenEntry(int parent, const char* name, int flags, unsigned mode, int depth, bool* foreign,
              int* osError) {
  struct stat before {};
  if (fstatat(parent, name, &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && (flags & O_CREAT) != 0) {
      // Nothing there to follow; should a link appear meanwhile, O_NOFOLLOW refuses it.
      const int created = openat(parent, name, flags | O_NOFOLLOW, static_cast<mode_t>(mode));
      if (created < 0) {
        *osError = errno;
      }
      return created;
    }
    *osError = errno;
    return -1;
  }
  if (!S_ISLNK(before.st_mode)) {
    // Should a link have been swapped in since the look, O_NOFOLLOW refuses it (ELOOP).
    const int opened = openat(parent, name, flags | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (opened < 0) {
      *osError = errno;
    }
    return opened;
  }
  if (!IsTrustedOwner(before.st_uid)) {
    *foreign = true;
    *osError = ELOOP;
    return -1;
  }
  if (depth >= kMaxLinkDepth) {
    *osError = ELOOP;
    return -1;
  }
  char text[kLocalPathCapacity];
  const ssize_t length = readlinkat(parent, name, text, sizeof text - 1);
  if (length < 0) {
    *osError = errno;
    return -1;
  }
  if (static_cast<std::size_t>(length) >= sizeof text - 1 || length == 0) {
    *osError = length == 0 ? ENOENT : ENAMETOOLONG;
    return -1;
  }
  text[length] = '\0';
  struct stat after {};
  if (fstatat(parent, name, &after, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(before, after)) {
    *osError = ELOOP;  // another entry stands there now: its text is not the one checked
    return -1;
  }
  return OpenPath(parent, text, flags, mode, depth + 1, foreign, osError);
}

int OpenPath(int start, char* path, int flags, unsigned mode, int depth, bool* foreign,
             int* osError) {
  WalkStep at(start);
  char* part = path;
  if (*part == '/') {
    const int root = open("/", kFolderFlags);
    if (root < 0) {
      *osError = errno;
      return -1;
    }
    at.Own(root);
    while (*part == '/') {
      ++part;
    }
  }
  for (;;) {
    char* end = std::strchr(part, '/');
    if (end == nullptr) {
      break;
    }
    *end = '\0';
    char* next = end + 1;
    while (*next == '/') {
      ++next;
    }
    if (*next == '\0') {
      break;  // a trailing separator: part is the last one
    }
    const int folder = OpenEntry(at.get(), part, kFolderFlags, 0, depth, foreign, osError);
    if (folder < 0) {
      return -1;
    }
    at.Own(folder);
    part = next;
  }
  if (*part == '\0') {
    // The path was the root, or the start itself ("" from a link never comes here): opened anew
    // with the caller's flags, since the walk opened the root only to look up names in it.
    return OpenEntry(at.get(), ".", flags, mode, depth, foreign, osError);
  }
  return OpenEntry(at.get(), part, flags, mode, depth, foreign, osError);
}

}  // namespace

bool IsTrustedOwner(unsigned owner) {
  return owner == 0 || owner == static_cast<unsigned>(geteuid());
}

int OpenChecked(int start, char* path, int flags, unsigned mode, bool* foreign, int* osError) {
  *foreign = false;
  if (path[0] == '\0') {
    *osError = ENOENT;
    return -1;
  }
  return OpenPath(start, path, flags | O_CLOEXEC, mode, 0, foreign, osError);
}

int OpenParentChecked(char* path, const char** name, bool* foreign, int* osError) {
  return OpenParentCheckedFrom(AT_FDCWD, path, name, foreign, osError);
}

int OpenParentCheckedFrom(int start, char* path, const char** name, bool* foreign, int* osError) {
  *foreign = false;
  char* separator = std::strrchr(path, '/');
  if (separator == nullptr) {
    *name = path;
    return start;
  }
  *name = separator + 1;
  if (separator == path) {
    const int root = open("/", kFolderFlags);
    if (root < 0) {
      *osError = errno;
    }
    return root;
  }
  *separator = '\0';
  return OpenPath(start, path, kFolderFlags, 0, 0, foreign, osError);
}

int OpenFileFolderChecked(const char* path, char* name, std::size_t capacity, int* osError) {
  char walked[kLocalPathCapacity];
  const std::size_t length = std::strlen(path);
  if (length >= sizeof walked) {
    *osError = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(walked, path, length + 1);
  const char* entry = nullptr;
  bool foreign = false;
  int first = OpenParentCheckedFrom(AT_FDCWD, walked, &entry, &foreign, osError);
  if (first == AT_FDCWD) {
    first = open(".", kFolderFlags | O_CLOEXEC);
    if (first < 0) {
      *osError = errno;
    }
  }
  if (first < 0) {
    return -1;
  }
  WalkStep folder(first);
  folder.Own(first);
  char own[kLocalPathCapacity];  // the entry's name, kept while the next link's text is walked
  std::memcpy(own, entry, std::strlen(entry) + 1);
  for (int depth = 0;; ++depth) {
    struct stat before {};
    if (fstatat(folder.get(), own, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(before.st_mode)) {
      break;  // nothing there yet, or no link: the file is made or opened here, never followed
    }
    if (!IsTrustedOwner(before.st_uid) || depth >= kMaxLinkDepth) {
      *osError = ELOOP;
      return -1;
    }
    char text[kLocalPathCapacity];
    const ssize_t textLength = readlinkat(folder.get(), own, text, sizeof text - 1);
    if (textLength <= 0 || static_cast<std::size_t>(textLength) >= sizeof text - 1) {
      *osError = textLength < 0 ? errno : (textLength == 0 ? ENOENT : ENAMETOOLONG);
      return -1;
    }
    text[textLength] = '\0';
    struct stat after {};
    if (fstatat(folder.get(), own, &after, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(before, after)) {
      *osError = ELOOP;  // another entry stands there now: its text is not the one checked
      return -1;
    }
    // A relative text goes on from the folder that holds the link, as the system would go on.
    const int next = OpenParentCheckedFrom(folder.get(), text, &entry, &foreign, osError);
    if (next < 0) {
      return -1;
    }
    if (next != folder.get()) {
      folder.Own(next);
    }
    std::memmove(own, entry, std::strlen(entry) + 1);
  }
  const std::size_t nameLength = std::strlen(own);
  if (nameLength == 0 || nameLength >= capacity) {
    *osError = nameLength == 0 ? EISDIR : ENAMETOOLONG;
    return -1;
  }
  std::memcpy(name, own, nameLength + 1);
  return folder.Release();
}

ScopedDescriptor::~ScopedDescriptor() {
  if (descriptor_ >= 0) {
    (void)close(descriptor_);
  }
}

int OpenEntryChecked(int parent, const char* name, int flags, unsigned mode, bool* foreign,
                     int* osError) {
  *foreign = false;
  return OpenEntry(parent, name, flags | O_CLOEXEC, mode, 0, foreign, osError);
}

int OpenFolderEntryChecked(int parent, const char* name, bool* readable, bool* foreign,
                           int* osError) {
  *readable = true;
  const int opened = OpenEntryChecked(parent, name, kFolderReadFlags, 0, foreign, osError);
  if (opened >= 0 || *osError != EACCES) {
    return opened;
  }
  // Refused for reading: a folder that may be written but not listed, or one on the way that may
  // only be searched. Had the refusal come from a folder on the way, this fails the same.
  *readable = false;
  return OpenEntryChecked(parent, name, kFolderPathFlags, 0, foreign, osError);
}

int OpenFolderChecked(char* path, bool* readable, bool* foreign, int* osError) {
  *readable = false;
  char* separator = std::strrchr(path, '/');
  while (separator != nullptr && separator != path && separator[1] == '\0') {
    *separator = '\0';  // a trailing separator: the last part is the one before it
    separator = std::strrchr(path, '/');
  }
  const char* name = path;
  int parent = AT_FDCWD;
  if (separator != nullptr) {
    name = separator + 1;
    *separator = '\0';
    parent = separator == path ? open("/", kFolderFlags)
                               : OpenChecked(AT_FDCWD, path, kFolderFlags, 0, foreign, osError);
    if (parent < 0) {
      if (separator == path) {
        *osError = errno;
      }
      return -1;
    }
  }
  const ScopedDescriptor held(parent);
  // An empty name is left only by the root itself.
  return OpenFolderEntryChecked(parent, *name == '\0' ? "." : name, readable, foreign, osError);
}

bool MayBePlacedByOther(int descriptor, int parentHint) {
  struct stat folder {};
  if (fstat(descriptor, &folder) != 0) {
    return true;
  }
  if (IsTrustedOwner(folder.st_uid)) {
    return false;
  }
  // The folder that really holds it, whatever links led here; where the run may not search the
  // folder itself, the one it was opened in.
  struct stat holder {};
  const ScopedDescriptor above(openat(descriptor, "..", kFolderPathFlags));
  const bool known = above.get() >= 0 ? fstat(above.get(), &holder) == 0
                                      : fstatat(parentHint, ".", &holder, 0) == 0;
  if (!known) {
    return true;
  }
  return !IsTrustedOwner(holder.st_uid) || (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace finvsort::platform::posix
