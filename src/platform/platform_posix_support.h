// What the POSIX files of the platform layer share: the tool's paths turned into the system's, the
// descriptor kept in a handle field, the loop that writes a whole buffer and the flush of a file's
// data, defined in platform_posix_support.cc; and the checked walk of a path, defined in
// platform_posix_walk.cc. Included only by platform_posix*.cc.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>

namespace finvsort::platform::posix {

inline constexpr std::size_t kLocalPathCapacity = 4096;  // PATH_MAX on Linux, terminator included

// The most bytes handed to one read or write call; far below SSIZE_MAX.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// How a folder is opened that is only walked through or made in, never listed: without the read
// right, which a folder that may be written but not listed (mode 0333) refuses to its account. Such
// a descriptor serves every call relative to it (openat, linkat, fstatat, unlinkat, renameat),
// fstat and fcntl; a listing, fsync or syncfs needs a descriptor opened for reading.
#if defined(O_PATH)
inline constexpr int kFolderPathFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
inline constexpr int kFolderPathFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int kFolderPathFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
#endif

// How a folder is opened for reading: a listing, fsync or syncfs.
inline constexpr int kFolderReadFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// Copies the tool's path into local with every backslash turned into a slash. false, with
// ENAMETOOLONG, when it does not fit.
bool ToLocalPath(const char* path, char (&local)[kLocalPathCapacity], int* osError);

// The descriptor that a handle field of platform.h holds on POSIX.
inline int ToDescriptor(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Writes all size bytes to a descriptor, going on after a short write or a signal, or fails.
bool WriteAll(int descriptor, const void* data, std::size_t size, int* osError);

// Flushes a file's data (and the size that goes with it) to stable storage.
bool SyncData(int descriptor, int* osError);

// The error number for an entry of the mode that is not the regular file asked for: EISDIR for a
// folder, ELOOP for a link (what the system says where it will not follow one), else ENXIO.
int NotRegularFileError(unsigned mode);

// True when the regular file name in folder (a descriptor, or AT_FDCWD with a path), whose mode
// the caller looked up without following a link, is write-protected as IsWriteProtectedFile
// (platform.h) describes; *error then receives what opening it for writing would have said.
bool IsWriteProtectedAt(int folder, const char* name, unsigned mode, int* error);

// Creates a new, empty regular file name in folder (a descriptor, or AT_FDCWD with a path), as
// OutputFile::CreateFresh describes. The descriptor, or -1 with *osError.
int CreateFreshAt(int folder, const char* name, int* osError);

// Opens path (local form; changed in place while it is walked) with flags and mode as openat would,
// but one part at a time from start (a descriptor of a folder, or AT_FDCWD; an absolute path
// starts at the root), never letting the system follow a link: a link owned by root or by the
// run's own account is read and walked in turn, any other fails with ELOOP and sets *foreign. A
// trusted link is taken only when it is still the same link after it was read. The descriptor,
// or -1 with *osError.
int OpenChecked(int start, char* path, int flags, unsigned mode, bool* foreign, int* osError);

// Opens the folder that holds the entry path names (local form; cut in place at its last
// separator) through OpenChecked, and points *name at the entry's own name. The folder's
// descriptor (AT_FDCWD for a bare name), or -1 with *osError.
int OpenParentChecked(char* path, const char** name, bool* foreign, int* osError);
// As OpenParentChecked, with a relative path walked from start (a folder's descriptor, or
// AT_FDCWD), which is given back itself for a bare name.
int OpenParentCheckedFrom(int start, char* path, const char** name, bool* foreign, int* osError);

// Opens the folder that holds the file at path (local form) through OpenChecked, and gives the
// file's own name in it in name (capacity bytes). A link at the file's name is followed as one on
// the way is: one of root or the run's own account leads on to the folder and name its text gives,
// any other fails with ELOOP. What stands at the name given is no link, or nothing yet. The
// folder's descriptor, or -1 with *osError.
int OpenFileFolderChecked(const char* path, char* name, std::size_t capacity, int* osError);

// A descriptor closed on every path out; AT_FDCWD and -1 are never closed.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int descriptor) : descriptor_(descriptor) {}
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  ~ScopedDescriptor();
  [[nodiscard]] int get() const { return descriptor_; }
  // Hands the descriptor over to the caller, who closes it from now on.
  [[nodiscard]] int Release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_;
};

// As OpenChecked for one name in the folder parent (no separator in name).
int OpenEntryChecked(int parent, const char* name, int flags, unsigned mode, bool* foreign,
                     int* osError);

// Opens the folder name in parent through OpenEntryChecked, for reading where the run's account
// may read it, else (EACCES) as kFolderPathFlags describes: a folder that may be written but not
// listed is still a folder to work in. *readable tells which. The descriptor, or -1 with *osError.
int OpenFolderEntryChecked(int parent, const char* name, bool* readable, bool* foreign,
                           int* osError);

// As OpenChecked for a folder path, opened for reading or not as OpenFolderEntryChecked says.
int OpenFolderChecked(char* path, bool* readable, bool* foreign, int* osError);

// Whether the folder open at descriptor may have been put in place by another account than root
// or the run's own (IsTrustedOwner): it belongs to such an account, and the folder that holds it
// (its "..", else parentHint, the folder it was opened in) belongs to such an account too or may
// be written by its group or by anyone. The sticky bit changes nothing here: it keeps an account
// from replacing the entries of others, but not from making one where none stood yet, nor from
// replacing its own. A folder of another account that only root or the run's account could have
// put where it stands is the administrator's choice. A folder whose owner cannot be read counts as
// placed by another.
bool MayBePlacedByOther(int descriptor, int parentHint);

// Whether root or the run's own (effective) account owns a file.
bool IsTrustedOwner(unsigned owner);

}  // namespace finvsort::platform::posix
