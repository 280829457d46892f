// Everything finvsort asks of the operating system, declared once: here the paths, files,
// listings and the console, and in platform_delivery.h, which this header includes at its end,
// the delivery of whole files. A POSIX build compiles platform_posix.cc,
// platform_posix_listing.cc, platform_posix_console.cc, platform_posix_delivery.cc,
// platform_posix_journal.cc, platform_posix_lock.cc, platform_posix_folder.cc,
// platform_posix_walk.cc and platform_posix_identity.cc; a Windows build platform_windows.cc,
// platform_windows_listing.cc, platform_windows_console.cc, platform_windows_delivery.cc,
// platform_windows_flush.cc, platform_windows_journal.cc, platform_windows_lock.cc,
// platform_windows_folder.cc, platform_windows_folder_files.cc and platform_windows_support.cc.
// Both compile error_text.cc, storage_observer.cc and wildcard.cc. No other file of the tool
// includes an operating system header (the store's SQLite header apart); the platform includes
// only core/ of the tool. platform_folders.h, included at the end too, declares the folders that
// the run keeps open.
//
// Paths are the tool's own texts: the backslash and the slash both separate folders. On POSIX every
// backslash becomes a slash at the system call; the texts themselves are never changed.
//
// Every osError points at an int of the caller's; it is never null. A call that fails stores the C
// runtime's error number (errno) there, on Windows too (a Win32 error is turned into the runtime's
// number for it), so that ErrorText gives the runtime's standard English text for it. A call that
// succeeds leaves it as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/position.h"

namespace finvsort::platform {

using FilePosition = Position;  // byte positions and sizes; -1 stands for none

enum class PathKind { kMissing, kFile, kFolder };

struct FileIdentity;  // who a file is; see platform_delivery.h
class FolderHandle;   // a folder kept open for the run; see platform_folders.h

// The file status query. kMissing whenever the query fails, whatever the reason (*osError tells
// why); otherwise whether the entry is a folder. *size, when given, receives the entry's size in
// bytes (0 for a folder or a missing entry).
[[nodiscard]] PathKind StatPath(const char* path, int* osError, FilePosition* size = nullptr);

// Creates one folder, without parents. false on failure, with *osError set.
[[nodiscard]] bool MakeFolder(const char* path, int* osError);

// Removes one file. false on failure, with *osError set.
[[nodiscard]] bool RemoveFile(const char* path, int* osError);

// Puts the file at from in the place of to, in one step, an old file at to replaced (to's name
// itself: a link there is replaced, not followed). Refused when anything but a regular file or a
// link stands at to (a folder, a device, a FIFO), with *osError EEXIST: the export's workbook
// takes no device's name. false on failure, with *osError set.
[[nodiscard]] bool PutFileInPlace(const char* from, const char* to, int* osError);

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

// True when the error number says that the process or the system has no file handle left
// (EMFILE, ENFILE).
bool IsOutOfDescriptors(int osError);

// True when the error number says that no file can stand under the name at all: nothing is there
// (ENOENT), a part of the path is a file rather than a folder (ENOTDIR), or the name is longer
// than the system allows (ENAMETOOLONG). A file that exists but cannot be opened is not absent.
bool IsAbsentName(int osError);

// True when the error number says that the storage itself failed or is full (ENOSPC, EDQUOT, EIO):
// a fault of the disk, not of the one file that met it.
bool IsStorageFault(int osError);

// Every file the tool itself owns in its folders (temporary files, the lock, the temporary log)
// has a name that starts with this; no such entry is ever taken for a source file.
inline constexpr char kReservedNamePrefix[] = "~finvsort-";

// True when a file name (without folder) starts with kReservedNamePrefix.
bool HasReservedPrefix(const char* name);

// The classes below that hold an open file, a listing or a lock are move-only. A move hands the
// handle over: the object moved to has it, the one moved from is left closed, and a move
// assignment first closes (or discards, or releases) what its target held, as its destructor
// would. None can be copied, since two owners would close one handle twice.

// Who may read and write a file, as POSIX permission bits (owner, group, others). A new file asks
// for kNewFilePermissions, which the process's umask narrows. On Windows a new file takes the ACL
// that its folder passes on, and the bits are not used.
using PermissionBits = unsigned;
inline constexpr PermissionBits kNewFilePermissions = 0666;

// A file opened for reading raw bytes. Move-only; closed by its destructor.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  InputFile& operator=(InputFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  ~InputFile() { Close(); }

  enum class OpenOutcome {
    kOpened,
    kFailed,        // *osError tells why
    kBeingWritten,  // another process has the file open for writing; not opened, *osError untouched
    kForeignLink,   // the path leads through a link of another account; not opened, *osError ELOOP
    kMoreNames,     // a regular file with a second name (a hard link); not opened
  };

  // Opens a regular file for reading raw bytes (no newline translation). A pipe or a device is
  // never waited on: anything but a regular file fails, a folder with EISDIR (EACCES on Windows)
  // and any other kind with ENXIO. false on failure.
  [[nodiscard]] bool Open(const char* path, int* osError);
  // Opens like Open, unless another process holds the file open for writing. On Linux that is a
  // read lease refused; where no lease may be taken (neither the file's owner nor CAP_LEASE, or a
  // file system without leases) nothing can tell, and the file is opened. On Windows the file is
  // opened with read sharing only, which a writer's handle makes fail, and which keeps writers
  // out while it is open. The path is walked as a folder path is (platform_folders.h): a link that
  // neither the run's account nor root (on Windows: nor Administrators, nor SYSTEM) owns, in the
  // file's place or on the way to it, is never followed (kForeignLink). A file with more than one
  // name is not kept either (kMoreNames): a hard link may have been made by anyone who may write
  // in the folder, to any file of the file system that the system lets them link, and its bytes
  // are not theirs to hand in.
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
  // The open file's permission bits; none (0) when the system cannot tell, so that a copy made
  // with them is never wider. kNewFilePermissions on Windows, where they are not used.
  [[nodiscard]] PermissionBits Permissions() const;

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
  OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {  // the outcome of closing the old is lost
    if (this != &other) {
      int ignored = 0;
      (void)Close(&ignored);
      handle_ = std::exchange(other.handle_, -1);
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
  // As CreateFresh, for the file name (without folder) in an open folder: on Linux relative to it,
  // so the file is made in that folder whatever has become of its path since it was opened.
  [[nodiscard]] bool CreateFresh(const FolderHandle& folder, const char* name,
                                 ContentMode contentMode, int* osError);
  // Creates a new, empty file at path without ever opening what stands there: the file is created
  // fresh at temporaryPath (as CreateFresh, in the same folder) and then moved over path, which
  // replaces a file, a link or a pipe there instead of following or opening it. A write-protected
  // file at path (IsWriteProtectedFile), or a folder, makes it fail as opening it would have
  // (EACCES, EISDIR), and stays. On failure nothing is left at temporaryPath. The folder is walked
  // as a folder path is (platform_folders.h): another account's link on the way fails with ELOOP
  // (EACCES on Windows) before anything is made; on POSIX the file is then made and moved relative
  // to the folder the walk opened, so only temporaryPath's own name counts.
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
// Move-only: the listing moved to goes on where this one was. Closed by its destructor.
class FolderListing {
 public:
  FolderListing() = default;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  FolderListing(FolderListing&&) noexcept = default;
  FolderListing& operator=(FolderListing&&) noexcept = default;
  ~FolderListing() = default;

  // Starts the listing for a path that ends in a pattern (the folder text, then the pattern).
  // false when nothing matches or the folder cannot be listed.
  [[nodiscard]] bool Open(const char* pathWithPattern);
  // Yields the next matching entry; false when there is none left.
  [[nodiscard]] bool Next(ListingEntry& entry);
  void Close() { state_.reset(); }
  [[nodiscard]] bool IsOpen() const { return state_ != nullptr; }

 private:
  // What an open listing holds; each system's listing defines it, and its destructor lets go of
  // whatever the system handed out.
  struct State;
  // Defined beside State, where its type is complete, so that this header never needs it.
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };
  std::unique_ptr<State, StateDeleter> state_;  // null when closed
};

// Writes bytes to the standard output (or error), as text (line feeds become the platform's line
// end). On a POSIX terminal whose locale uses UTF-8 the six code page 850 letters of the message
// texts are shown as UTF-8; everywhere else the bytes go out unchanged. The export writes its data
// to the standard output and its reports to the standard error, so that no report ends up inside
// the data.
enum class ConsoleStream {
  kOutput,
  kError,
};
void WriteConsole(const char* data, std::size_t size,
                  ConsoleStream stream = ConsoleStream::kOutput);
// Writes bytes as WriteConsole does, but never shown another way on a terminal: for a console
// whose encoding the parameter file sets, the bytes are already its own.
void WriteConsoleBytes(const char* data, std::size_t size,
                       ConsoleStream stream = ConsoleStream::kOutput);
void FlushConsole();

// Waits for one key press read directly from the console, without echo. A function or arrow key
// counts as one key. Returns at once when no console can be opened.
void WaitForKey();

// Lets the calling thread sleep for about milliseconds (at least 1): the pause of a step that waits
// for another run to let go of something they share.
void SleepMilliseconds(int milliseconds);

// From this call on, a request to stop (SIGTERM and SIGINT; on Windows the console's Ctrl-C,
// Ctrl-Break and close events) no longer ends the process at once: it is noted, and
// StopRequested tells it, so that the run can stop where a lost lock would stop it. A second
// signal ends the process as before. A signal that the process was started to ignore stays
// ignored. The note is the platform layer's own state, set from the signal handler.
void CatchStopRequests();

// True once a request to stop has come (after CatchStopRequests). Safe from any thread.
bool StopRequested();

}  // namespace finvsort::platform

// The delivery half of the layer, declared apart; it needs FilePosition from above.
#include "platform/platform_delivery.h"  // IWYU pragma: export
#include "platform/platform_folders.h"   // IWYU pragma: export
