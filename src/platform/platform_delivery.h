// Delivery: whole files, durable names, one run at a time. The second half of the platform layer's
// declarations, included at the end of platform.h (include that; this file includes it in turn
// for FilePosition). InputFile::Identity and the functions declared here live in
// platform_posix_delivery.cc and platform_windows_delivery.cc, JournalFile in
// platform_posix_journal.cc and platform_windows_journal.cc, FolderLock in platform_posix_lock.cc
// and platform_windows_lock.cc; the storage observer at the end in storage_observer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_lock_watch.h"

namespace finvsort::platform {

// Who a file is, as far as the system can tell: the same entry, not merely the same name, with
// what its bytes depend on. Two identities are equal only when every field is. The status change
// time is left out on purpose: a chmod, an access time or a backup tool's attribute changes it
// while the bytes stay as they were, and such a change must not make the file another one.
struct FileIdentity {
  std::uint64_t device = 0;  // the file system (st_dev; the volume serial number on Windows)
  std::uint64_t fileId = 0;  // the entry on it (st_ino; the file index on Windows)
  FilePosition size = -1;
  std::int64_t modified = 0;  // last data change, in nanoseconds (100 ns steps on Windows)
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry a path names now, following links as an open does. false on failure.
[[nodiscard]] bool IdentityOfPath(const char* path, FileIdentity* identity, int* osError);

// Removes the file at path only when it is still the file of the given identity. false on failure,
// with *osError set, and false with *changed when another file stands there (nothing is removed
// then, and *osError is left as it was). On POSIX the file's folder is walked as a folder path is
// (platform_folders.h), so another account's link on the way fails with ELOOP.
[[nodiscard]] bool RemoveIfSame(const char* path, const FileIdentity& expected, bool* changed,
                                int* osError);

// Removes a file the tool owns (a journal, a leftover temporary file), its folder walked as for
// RemoveIfSame. false on failure.
[[nodiscard]] bool RemoveOwnFile(const char* path, int* osError);

// A file written under no final name and named only when whole, so that no reader and no crash
// ever sees a partial file under its name. On Linux an unnamed file (O_TMPFILE) in the target
// folder where the file system has it, else a temporary name with the own-file prefix, as on
// Windows. Move-only: the object moved to holds the file as it was, open or finished, with its
// temporary name. The destructor discards a file that was not named.
// How unnamed files are given their names on Linux: by linking the descriptor itself where the
// process may (root may), else through its /proc/self/fd link, which costs a path walk per name.
// Learnt by the first name given and kept by the caller for the run; Windows has one way only.
struct LinkRoute {
  enum class Way { kUntried, kDescriptor, kProcLink };
  Way way = Way::kUntried;
};

class StagedFile {
 public:
  static constexpr std::size_t kPathCapacity = 320;  // a folder text and a temporary name

  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& other) noexcept { TakeFrom(other); }
  StagedFile& operator=(StagedFile&& other) noexcept {
    if (this != &other) {
      Discard();
      TakeFrom(other);
    }
    return *this;
  }
  ~StagedFile() { Discard(); }

  // Creates the file in folder (a folder text ending in a separator). false on failure. On POSIX
  // the file is made with permissions, which the umask narrows, from its very creation on, so that
  // no one who opens a temporary name early gets more; on Windows it takes its folder's ACL.
  [[nodiscard]] bool Create(const char* folder, int* osError,
                            PermissionBits permissions = kNewFilePermissions);
  // Creates the file in an open folder, whose text is folderText; on Linux relative to the open
  // folder, and then named in it too (Name's path must be that folder's text and a name), so the
  // file lands in the folder that was opened and checked. The handle must stay open until the file
  // is named or dropped. A closed handle creates the file by folderText, as Create above.
  [[nodiscard]] bool Create(const FolderHandle& folder, const char* folderText, int* osError,
                            PermissionBits permissions = kNewFilePermissions);
  // Writes all size bytes, or fails.
  [[nodiscard]] bool Write(const void* data, std::size_t size, int* osError);
  // Flushes this file's data to stable storage.
  [[nodiscard]] bool Sync(int* osError);
  // Flushes the file system that holds the file, as SyncFileSystem does for a folder on it, through
  // the file's own handle: the flush of a group when no handle is left to open its folder.
  [[nodiscard]] bool SyncFileSystem(int* osError);
  // Ends the writing. On Windows the file's data is written back and the file closed here, since
  // only a closed file can be moved: without a device flush where the system can (SyncFileSystem
  // of its folder then makes it durable), else with a full flush of its own. Elsewhere it stays
  // open until named. false on failure.
  [[nodiscard]] bool FinishWriting(int* osError);
  // Gives the file its final name, never over an existing entry: false with IsAlreadyExists when
  // the name is taken (file or folder alike), the file still staged for another name.
  [[nodiscard]] bool Name(const char* path, int* osError);
  // The same, by the route that route found before (and learns on the first call).
  [[nodiscard]] bool Name(const char* path, LinkRoute& route, int* osError);
  // Who the file is (its device and file id stay with its final name), taken before FinishWriting.
  // false on failure.
  [[nodiscard]] bool Identity(FileIdentity* identity, int* osError) const;
  // Drops a file that was not named; nothing of it stays. Does nothing after Name.
  void Discard();
  [[nodiscard]] bool IsStaged() const { return handle_ >= 0 || temporary_[0] != '\0'; }

 private:
  // The creation itself, relative to the folder descriptor at (AT_FDCWD for paths); POSIX only.
  [[nodiscard]] bool CreateIn(int at, const char* where, const char* folderText,
                              PermissionBits permissions, int* osError);
  // Takes other's file over and leaves other with none; this one holds none when called.
  void TakeFrom(StagedFile& other) noexcept {
    handle_ = std::exchange(other.handle_, -1);
    folder_ = std::exchange(other.folder_, -1);
    std::memcpy(temporary_, other.temporary_, sizeof temporary_);
    other.temporary_[0] = '\0';
  }

  std::intptr_t handle_ = -1;           // descriptor (a Win32 handle on Windows), -1 when closed
  std::intptr_t folder_ = -1;           // the open folder it is made in (borrowed), or -1
  char temporary_[kPathCapacity] = {};  // the temporary name, empty for an unnamed file
};

// Flushes to stable storage everything written on the file system that holds folder: data and
// folder entries alike (syncfs on Linux). On Windows, where staged files were only written back
// when their writing ended, one full flush through a flush file of the tool's own made in folder
// (~finvsort-flush-*.tmp, removed at once); where the system cannot write back without a device
// flush, each staged file was flushed whole and names are written through, so there it flushes
// nothing and looks at no folder: only the storage observer is asked.
[[nodiscard]] bool SyncFileSystem(const char* folder, int* osError);

// A file of the tool's own that is read and appended to (the journal). Move-only.
class JournalFile {
 public:
  JournalFile() = default;
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  JournalFile(JournalFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  JournalFile& operator=(JournalFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  ~JournalFile() { Close(); }

  // Opens the file for reading and appending, never through a link; create makes a new file and
  // fails (IsAlreadyExists) when anything stands under the name, so that no file but the tool's
  // own new one is ever cut or written. false on failure (ENOENT when it is missing and create is
  // false; a folder or any other entry that is not a regular file fails too). On POSIX its folder
  // is walked as a folder path is (platform_folders.h).
  [[nodiscard]] bool Open(const char* path, bool create, int* osError);
  // Whether the open file belongs to the account the process runs as (its owner is the effective
  // user; on Windows the token's user or its default owner). false also when that cannot be told.
  [[nodiscard]] bool IsOwnedByThisAccount() const;
  // Reads up to size bytes from position: the count read, 0 at the end, -1 on failure.
  [[nodiscard]] std::ptrdiff_t ReadAt(FilePosition position, void* data, std::size_t size,
                                      int* osError);
  // Appends all size bytes at the end of the file, or fails.
  [[nodiscard]] bool Append(const void* data, std::size_t size, int* osError);
  // Cuts the file to length bytes.
  [[nodiscard]] bool Truncate(FilePosition length, int* osError);
  // Sets aside room for size bytes after the first end bytes, without changing the file's length,
  // so that appends into that room cannot meet a full disk (fallocate with FALLOC_FL_KEEP_SIZE;
  // the allocation size on Windows). false when the disk has no such room. Where the file system
  // cannot set room aside, nothing is done and the appends are left to fail as they would.
  [[nodiscard]] bool Reserve(FilePosition end, FilePosition size, int* osError);
  // Flushes the file's data to stable storage.
  [[nodiscard]] bool Sync(int* osError);
  void Close();
  [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }

 private:
  std::intptr_t handle_ = -1;  // descriptor (a Win32 handle on Windows), -1 when closed
};

// What taking the lock of a folder came to.
enum class LockOutcome {
  kHeld,          // the lock is taken, on the very file that stands at the lock's name
  kBusy,          // another holder has it
  kNotALockFile,  // a folder, a link, another kind of entry, or a file with more names than
                  // this one stands at the name: nothing of it was opened through a link
  kOtherOwner,    // the lock file belongs to another account
  kFailed,        // the file could not be created, opened or locked; *osError tells why
};

// An exclusive lock on a lock file, held until it is released or the object that holds it goes
// (open file description locks on Linux, LockFileEx on Windows; both also hold between machines
// sharing the folder). The lock is worth only as much as its name: a second run locks whatever
// stands at the name then, so the holder confirms, before each step that must not be made twice,
// that the file at the name is still the one it locked. Move-only: the lock stays held and goes
// with the object moved to.
class FolderLock {
 public:
  static constexpr std::size_t kPathCapacity = 320;  // a folder text and the lock's name

  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  FolderLock(FolderLock&& other) noexcept { TakeFrom(other); }
  FolderLock& operator=(FolderLock&& other) noexcept {
    if (this != &other) {
      Release();
      TakeFrom(other);
    }
    return *this;
  }
  ~FolderLock() { Release(); }

  // Takes the lock on the file name (without folder) in an open folder: a new file is created
  // there when nothing stands at the name, else the regular file there is opened without following
  // a link (one left by an earlier run of the same account is reused). On POSIX the file must
  // belong to the process's effective user, and everything is done relative to the open folder,
  // which the lock keeps open (a descriptor of its own) while it is held; on Windows the lock goes
  // by the folder's text once it still leads to the folder held. The lock is held only for kHeld.
  [[nodiscard]] LockOutcome Acquire(const FolderHandle& folder, const char* name, int* osError);
  // As above for the file at path, whose folder is opened first as FolderHandle::Open does (never
  // made): another account's link on the way fails with ELOOP (EACCES on Windows).
  [[nodiscard]] LockOutcome Acquire(const char* path, int* osError);
  // Whether the lock still holds: held, the file at its name still the file locked (not removed,
  // not replaced), and on POSIX both in the folder it was taken in and at the end of its path text,
  // which must therefore still lead to that folder (the run reaches its source files by the text);
  // a file locked there that has come to have a second name no longer counts. A few status
  // queries and no descriptor: cheap enough to ask before every name, and still asked by a run
  // that has run out of descriptors.
  [[nodiscard]] bool StandsAtName() const;
  // StandsAtName, after setting the file's time to now, so that housekeeping that removes files
  // by their age never takes it for a stale one while a run goes on.
  [[nodiscard]] bool Confirm();
  // Whether the lock still holds, asked before each name: the watch's answer while it runs and
  // saw nothing that could concern the lock since it was asked last; after an attribute change of
  // the lock file alone (such as the time that Confirm sets) whether the file still has one name;
  // else StandsAtName. As sure as StandsAtName, since a change is in the watch's queue when the
  // call that made it returns.
  [[nodiscard]] bool ConfirmBeforeName();
  // Whether the look before a name is the watch's (tests).
  [[nodiscard]] bool IsWatched() const { return watch_.IsRunning(); }
  void Release();
  [[nodiscard]] bool IsHeld() const { return handle_ >= 0; }
  // The path the lock was last taken at, as given; empty before.
  [[nodiscard]] const char* Path() const { return path_; }

 private:
  // Takes other's lock over and leaves other with none; this one holds none when called.
  void TakeFrom(FolderLock& other) noexcept {
    handle_ = std::exchange(other.handle_, -1);
    folder_ = std::exchange(other.folder_, -1);
    heldDevice_ = other.heldDevice_;
    heldFile_ = other.heldFile_;
    watch_ = std::move(other.watch_);
    std::memcpy(path_, other.path_, sizeof path_);
    other.path_[0] = '\0';
  }

  std::intptr_t handle_ = -1;  // descriptor (a Win32 handle on Windows), -1 when not held
  std::intptr_t folder_ = -1;  // POSIX: the lock's folder, a descriptor of its own; else -1
  // POSIX: the held file's device and inode, which an open descriptor keeps for its life.
  std::uint64_t heldDevice_ = 0;
  std::uint64_t heldFile_ = 0;
  char path_[kPathCapacity] = {};  // where the lock was taken
  LockWatch watch_;                // told of changes at the lock's name while the lock is held
};

// The SHA-256 digest of a run of bytes, from the system's own implementation (libcrypto's EVP
// digests on POSIX, BCrypt on Windows). Made once for the run and started anew for each digest, so
// that no digest allocates anything. Neither copied nor moved.
class Sha256 {
 public:
  static constexpr std::size_t kDigestSize = 32;
  static constexpr std::size_t kHexSize = 2 * kDigestSize + 1;  // lower-case hex and terminator

  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  // Begins a new digest, dropping one not finished. false when the system offers no SHA-256.
  [[nodiscard]] bool Start();
  // Adds bytes to the digest begun; a failure shows at Finish.
  void Update(const void* data, std::size_t size);
  // Ends the digest into hex (64 lower-case hex digits and a terminator). false when any step of
  // it failed, hex then being empty.
  [[nodiscard]] bool Finish(char (&hex)[kHexSize]);

 private:
  void Drop();

  void* context_ = nullptr;  // EVP_MD_CTX on POSIX; the algorithm provider on Windows
  // The running hash on Windows (in hashObject_); not used on POSIX.
  [[maybe_unused]] void* hash_ = nullptr;
  bool failed_ = false;  // a step of the digest begun failed
  // BCrypt keeps a hash's state in memory the caller gives it; SHA-256 needs far less than this.
  // Not used on POSIX.
  alignas(16) [[maybe_unused]] unsigned char hashObject_[1024] = {};
};

// Writes digest (size bytes) as lower-case hex into hex (2 * size + 1 bytes, terminated).
inline void ToHex(const unsigned char* digest, std::size_t size, char* hex) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  hex[2 * size] = '\0';
}

// Sets up the process for a run, before anything is written. On POSIX a write beyond the
// process's file-size limit (ulimit -f) then fails with EFBIG, which the tool reports as a failed
// write, instead of raising SIGXFSZ, whose default action ends the process without a word. On
// Windows, which has no such limit, it does nothing.
void PrepareProcess();

// Raises the soft limit of open files towards wanted where the system lets the process.
void RaiseOpenFileLimit(int wanted);

// Writes a text that tells this boot of the system apart from others into text (capacity bytes,
// terminated); empty when the system cannot tell.
void BootIdentity(char* text, std::size_t capacity);

// The steps that change what stable storage holds, as the storage observer sees them.
enum class StorageStep {
  kStage,           // a staged file was created (path: its folder)
  kWrite,           // bytes were written to a staged file (path: its temporary name, or empty)
  kSyncFile,        // a staged file's data was flushed (path: as for kWrite)
  kName,            // a staged file got its final name (path: that name)
  kSyncFileSystem,  // everything written on a file system was flushed (path: a folder on it)
  kAppend,          // a journal file grew (path: empty; an open JournalFile keeps no name)
  kTruncate,        // a journal file was cut (path: empty)
  kSyncJournal,     // a journal file's data was flushed (path: empty)
  kRemove,          // a file was removed (path: the file)
  kWriteBack,       // a staged file's data went to the device without a device flush: durable
                    // only with the next kSyncFileSystem (path: as for kWrite; Windows only)
  kReserve,         // room was set aside at a journal file's end (path: empty)
};

// A test double's window on the delivery steps above: each is offered to it before it is made,
// and a step it refuses fails with EIO without any effect. The program installs none.
class StorageObserver {
 public:
  virtual ~StorageObserver() = default;
  [[nodiscard]] virtual bool Allow(StorageStep step, const char* path) = 0;
  // The same for a step made through a staged file (kStage, kWrite, kSyncFile, kName): file tells
  // the files apart while each is staged (a file staged later may have the same). Allow by default.
  [[nodiscard]] virtual bool AllowFileStep(StorageStep step, const char* path, const void* file) {
    (void)file;
    return Allow(step, path);
  }
  // The boot identity to use instead of the system's, or null.
  [[nodiscard]] virtual const char* BootIdentity() { return nullptr; }
  // True when the flushes it allows are only to be counted, not made (the double keeps its own
  // account of what is durable).
  [[nodiscard]] virtual bool SkipsFlushes() { return false; }
};
// Installs the observer (null: none). The delivery files consult it through storage_observer.h.
void SetStorageObserver(StorageObserver* observer);

}  // namespace finvsort::platform
