// Everything finvsort asks of the operating system, declared once. The build compiles exactly one
// of platform_posix.cc and platform_windows.cc; no other file of the tool includes a system header.
//
// Paths are the tool's own texts: the backslash and the slash both separate folders. On POSIX every
// backslash becomes a slash at the system call; the texts themselves are never changed.
// Every failing call stores the C runtime's error number (errno) in *osError, so that ErrorText
// gives the runtime's standard English text for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace finvsort::platform {

using FilePosition = std::int64_t;  // byte positions and sizes; -1 stands for none

enum class PathKind { kMissing, kFile, kFolder };

struct FileIdentity;  // who a file is; see the delivery section below

// The file status query. kMissing whenever the query fails, whatever the reason (*osError tells
// why); otherwise whether the entry is a folder. *size, when given, receives the entry's size in
// bytes (0 for a folder or a missing entry).
[[nodiscard]] PathKind StatPath(const char* path, int* osError, FilePosition* size = nullptr);

// Creates one folder, without parents. false on failure, with *osError set.
[[nodiscard]] bool MakeFolder(const char* path, int* osError);

// Removes one file. false on failure, with *osError set.
[[nodiscard]] bool RemoveFile(const char* path, int* osError);

// True when a regular file stands at path (not through a link) that its owner or the system has
// write-protected: on POSIX no write right for its owner, or none for this process; on Windows
// the read-only attribute. Root may write any file, but a file protected so is kept under root
// as well. False for anything else, and when the look fails.
[[nodiscard]] bool IsWriteProtectedFile(const char* path);

// The C runtime's standard English text for an error number, e.g. "No such file or directory".
// The text stays valid until the next call.
const char* ErrorText(int osError);

// True when the error number says that a name is already taken (EEXIST).
bool IsAlreadyExists(int osError);

// True when the error number says that nothing stands under the name (ENOENT), and nothing else:
// a file that exists but cannot be opened is not missing.
bool IsMissing(int osError);

// True when the error number says that no file can stand under the name at all: nothing is there
// (ENOENT), a part of the path is a file rather than a folder (ENOTDIR), or the name is longer
// than the system allows (ENAMETOOLONG). A file that exists but cannot be opened is not absent.
bool IsAbsentName(int osError);

// Every file the tool itself owns in its folders (temporary files, the lock, the temporary log)
// has a name that starts with this; no such entry is ever taken for a source file.
inline constexpr char kReservedNamePrefix[] = "~finvsort-";

// True when a file name (without folder) starts with kReservedNamePrefix.
bool HasReservedPrefix(const char* name);

// A file opened for reading raw bytes. Move-only; closed by its destructor.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  InputFile& operator=(InputFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  ~InputFile() { Close(); }

  enum class OpenOutcome {
    kOpened,
    kFailed,        // *osError tells why
    kBeingWritten,  // another process has the file open for writing; it is not opened
  };

  // Opens a regular file for reading raw bytes (no newline translation). A pipe or a device is
  // never waited on: anything but a regular file fails, a folder with EISDIR (EACCES on Windows)
  // and any other kind with ENXIO. false on failure.
  [[nodiscard]] bool Open(const char* path, int* osError);
  // Opens like Open, unless another process holds the file open for writing. On Linux that is a
  // read lease refused; where no lease may be taken (neither the file's owner nor CAP_LEASE, or a
  // file system without leases) nothing can tell, and the file is opened. On Windows the file is
  // opened with read sharing only, which a writer's handle makes fail, and which keeps writers
  // out while it is open.
  [[nodiscard]] OpenOutcome OpenUnlessBeingWritten(const char* path, int* osError);
  // Sets the read position to an absolute byte. false on failure.
  [[nodiscard]] bool Seek(FilePosition position, int* osError);
  // Reads up to size bytes at the read position: the count read, 0 at the end of the file,
  // -1 on failure.
  [[nodiscard]] std::ptrdiff_t Read(void* data, std::size_t size, int* osError);
  void Close();  // the outcome of closing a file that was only read is of no interest
  [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }
  // Who the open file is (see FileIdentity below). false on failure.
  [[nodiscard]] bool Identity(FileIdentity* identity, int* osError) const;

 private:
  std::intptr_t handle_ = -1;  // descriptor, -1 when closed
};

enum class CreateMode {
  kNew,      // fails, with IsAlreadyExists(*osError), when the name exists
  kReplace,  // creates the file, or empties it when it exists
};

enum class ContentMode {
  kBinary,  // bytes are written as they are
  kText,    // each line feed is written as the platform's line end (CR LF on Windows)
};

// A file opened for writing. Move-only; its destructor closes it and ignores the outcome, so call
// Close() wherever a late write error matters.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      int ignored = 0;
      (void)Close(&ignored);
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  ~OutputFile() {
    int ignored = 0;
    (void)Close(&ignored);
  }

  [[nodiscard]] bool Create(const char* path, CreateMode createMode, ContentMode contentMode,
                            int* osError);
  // Creates a new, empty file under a name that belongs to the tool, never following a link: a
  // regular file of that name (left by an interrupted run) is removed first; a link, folder or any
  // other entry there is a failure and stays (a link ELOOP, a folder EISDIR or EACCES on Windows,
  // anything else ENXIO).
  [[nodiscard]] bool CreateFresh(const char* path, ContentMode contentMode, int* osError);
  // Creates a new, empty file at path without ever opening what stands there: the file is created
  // fresh at temporaryPath (as CreateFresh, in the same folder) and then moved over path, which
  // replaces a file, a link or a pipe there instead of following or opening it. A write-protected
  // file at path (IsWriteProtectedFile), or a folder, makes it fail as opening it would have
  // (EACCES, EISDIR), and stays. On failure nothing is left at temporaryPath.
  [[nodiscard]] bool CreateByReplacing(const char* path, const char* temporaryPath,
                                       ContentMode contentMode, int* osError);
  // Writes all size bytes, or fails: a short write is a failure.
  [[nodiscard]] bool Write(const void* data, std::size_t size, int* osError);
  // Flushes the file's data to stable storage (fsync, or _commit on Windows).
  [[nodiscard]] bool Sync(int* osError);
  // Closes the file; false when the close failed. A second call does nothing and gives true.
  [[nodiscard]] bool Close(int* osError);
  [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }

 private:
  std::intptr_t handle_ = -1;  // descriptor, -1 when closed
};

// One entry of a folder listing.
struct ListingEntry {
  static constexpr std::size_t kNameCapacity = 260;  // a file name of the listing, with terminator
  char name[kNameCapacity] = {};                     // the entry's own name, without folder
  bool isFolder = false;                             // the directory attribute bit
  FilePosition size = 0;                             // the entry's size in bytes
  // Windows: the name has no exact form in the ANSI code page, so no path of the tool can open
  // the file; name then holds it as well as the console can show it ("?" for each letter that
  // the code page lacks). Never set on POSIX, where a name is its bytes.
  bool nameUnrepresentable = false;
};

// A listing of one folder for a wildcard pattern, with Windows wildcard rules ("*" any run, "?" one
// character, ASCII letter case ignored, "*.*" also matches a name without a dot). It goes on past
// an entry removed while it is open and never yields an entry twice. On POSIX it yields the entries
// in name order with ASCII letters compared as upper case, as NTFS does, and passes over a name
// that holds a backslash, which no path of the tool can address, a name that starts with
// kReservedNamePrefix (unless the pattern starts with it too), and every entry that is neither a
// folder nor a regular file (a FIFO, socket or device; a link counts as what it leads to).
// Move-only; closed by its destructor.
class FolderListing {
 public:
  FolderListing() = default;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing() { Close(); }

  // Starts the listing for a path that ends in a pattern (the folder text, then the pattern).
  // false when nothing matches or the folder cannot be listed.
  [[nodiscard]] bool Open(const char* pathWithPattern);
  // Yields the next matching entry; false when there is none left.
  [[nodiscard]] bool Next(ListingEntry& entry);
  void Close();

 private:
  struct State;
  State* state_ = nullptr;  // owned; null when closed
};

// Writes bytes to the standard output, as text (line feeds become the platform's line end). On a
// POSIX terminal whose locale uses UTF-8 the six code page 850 letters of the message texts are
// shown as UTF-8; everywhere else the bytes go out unchanged.
void WriteConsole(const char* data, std::size_t size);
void FlushConsole();

// Waits for one key press read directly from the console, without echo. A function or arrow key
// counts as one key. Returns at once when no console can be opened.
void WaitForKey();

// ---- Delivery: whole files, durable names, one run at a time ----
// The functions of this section live in platform_posix_delivery.cc and
// platform_windows_delivery.cc.

// Who a file is, as far as the system can tell: the same entry, not merely the same name. Two
// identities are equal only when every field is.
struct FileIdentity {
  std::uint64_t device = 0;  // the file system (st_dev; the volume serial number on Windows)
  std::uint64_t fileId = 0;  // the entry on it (st_ino; the file index on Windows)
  FilePosition size = -1;
  std::int64_t modified = 0;  // last data change, in nanoseconds (100 ns steps on Windows)
  std::int64_t changed = 0;   // last status change, likewise
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry a path names now, following links as an open does. false on failure.
[[nodiscard]] bool IdentityOfPath(const char* path, FileIdentity* identity, int* osError);

// Removes the file at path only when it is still the file of the given identity; *changed tells
// that another file stands there (nothing is removed then). false on failure, with *osError set.
[[nodiscard]] bool RemoveIfSame(const char* path, const FileIdentity& expected, bool* changed,
                                int* osError);

// Removes a file the tool owns (a journal, a leftover temporary file). false on failure.
[[nodiscard]] bool RemoveOwnFile(const char* path, int* osError);

// A file written under no final name and named only when whole, so that no reader and no crash
// ever sees a partial file under its name. On Linux an unnamed file (O_TMPFILE) in the target
// folder where the file system has it, else a temporary name with the own-file prefix, as on
// Windows. Move-only; the destructor discards a file that was not named.
class StagedFile {
 public:
  static constexpr std::size_t kPathCapacity = 320;  // a folder text and a temporary name

  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { Discard(); }

  // Creates the file in folder (a folder text ending in a separator). false on failure.
  [[nodiscard]] bool Create(const char* folder, int* osError);
  // Writes all size bytes, or fails.
  [[nodiscard]] bool Write(const void* data, std::size_t size, int* osError);
  // Flushes this file's data to stable storage.
  [[nodiscard]] bool Sync(int* osError);
  // Ends the writing. On Windows the file is flushed and closed here, since only a closed file
  // can be moved; elsewhere it stays open until named. false on failure.
  [[nodiscard]] bool FinishWriting(int* osError);
  // Gives the file its final name, never over an existing entry: false with IsAlreadyExists when
  // the name is taken (file or folder alike), the file still staged for another name.
  [[nodiscard]] bool Name(const char* path, int* osError);
  // Drops a file that was not named; nothing of it stays. Does nothing after Name.
  void Discard();
  [[nodiscard]] bool IsStaged() const { return handle_ >= 0 || temporary_[0] != '\0'; }

 private:
  std::intptr_t handle_ = -1;           // descriptor or handle while open, -1 otherwise
  char temporary_[kPathCapacity] = {};  // the temporary name, empty for an unnamed file
};

// Flushes to stable storage everything written on the file system that holds folder: data and
// folder entries alike (syncfs on Linux). On Windows the data of each staged file is flushed
// when its writing ends and names are written through, so this only checks the folder.
[[nodiscard]] bool SyncFileSystem(const char* folder, int* osError);

// A file of the tool's own that is read and appended to (the journal). Move-only.
class JournalFile {
 public:
  JournalFile() = default;
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  ~JournalFile() { Close(); }

  // Opens the file for reading and appending; create makes it when missing. false on failure
  // (ENOENT when it is missing and create is false).
  [[nodiscard]] bool Open(const char* path, bool create, int* osError);
  // Reads up to size bytes from position: the count read, 0 at the end, -1 on failure.
  [[nodiscard]] std::ptrdiff_t ReadAt(FilePosition position, void* data, std::size_t size,
                                      int* osError);
  // Appends all size bytes at the end of the file, or fails.
  [[nodiscard]] bool Append(const void* data, std::size_t size, int* osError);
  // Cuts the file to length bytes.
  [[nodiscard]] bool Truncate(FilePosition length, int* osError);
  // Flushes the file's data to stable storage.
  [[nodiscard]] bool Sync(int* osError);
  void Close();
  [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }

 private:
  std::intptr_t handle_ = -1;
};

// An exclusive lock on a lock file, held until the object goes (open file description locks on
// Linux, LockFileEx on Windows; both also hold between machines sharing the folder).
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { Release(); }

  // Takes the lock on the file at path, creating the file when missing. false on failure;
  // *busy tells that another holder has it.
  [[nodiscard]] bool Acquire(const char* path, bool* busy, int* osError);
  void Release();
  [[nodiscard]] bool IsHeld() const { return handle_ >= 0; }

 private:
  std::intptr_t handle_ = -1;
};

// Raises the soft limit of open files towards wanted where the system lets the process.
void RaiseOpenFileLimit(int wanted);

// Writes a text that tells this boot of the system apart from others into text (capacity bytes,
// terminated); empty when the system cannot tell.
void BootIdentity(char* text, std::size_t capacity);

// The steps that change what stable storage holds, as the storage observer sees them.
enum class StorageStep {
  kStage,           // a staged file was created (path: its folder)
  kWrite,           // bytes were written to a staged or journal file
  kSyncFile,        // one file's data was flushed
  kName,            // a staged file got its final name (path: that name)
  kSyncFileSystem,  // everything written on a file system was flushed (path: a folder on it)
  kAppend,          // a journal file grew (path: the journal)
  kTruncate,        // a journal file was cut
  kSyncJournal,     // a journal file's data was flushed
  kRemove,          // a file was removed (path: the file)
};

// A test double's window on the delivery steps above: each is offered to it before it is made,
// and a step it refuses fails with EIO without any effect. The program installs none.
class StorageObserver {
 public:
  virtual ~StorageObserver() = default;
  [[nodiscard]] virtual bool Allow(StorageStep step, const char* path) = 0;
  // The boot identity to use instead of the system's, or null.
  [[nodiscard]] virtual const char* BootIdentity() { return nullptr; }
  // True when the flushes it allows are only to be counted, not made (the double keeps its own
  // account of what is durable).
  [[nodiscard]] virtual bool SkipsFlushes() { return false; }
};
void SetStorageObserver(StorageObserver* observer);
// Offers one step to the observer; true when there is none or it allows the step.
[[nodiscard]] bool AllowStorageStep(StorageStep step, const char* path);
// The observer's boot identity, or null.
const char* ObservedBootIdentity();
// True when an observer wants flushes counted only.
bool FlushesSkipped();

}  // namespace finvsort::platform
