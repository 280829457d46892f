// The group flush on Windows: data-only write-back of each staged file, then one full flush
// through a flush file of the tool's own (the batch method of Git for Windows for many small
// files).
//
// Design note: FlushFileBuffers on a file writes its data and metadata, has the file system write
// its log, and then asks the device to empty its write cache: the last part is the slow one, and
// it makes durable everything written to the device before it, not only that file. So each staged
// file's data is only written to the device (NtFlushBuffersFileEx with FLUSH_FLAGS_FILE_DATA_ONLY)
// when its writing ends, and one FlushFileBuffers per group, on a file written after the whole
// group, covers them all; the metadata of the staged files (their sizes) is in the file system's
// log, which that flush writes too. No volume handle is used: flushing one needs administrator
// rights.
#include "platform/platform_windows_flush.h"

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "platform/storage_observer.h"

namespace finvsort::platform {
namespace {

// The room a flush file's name takes after its folder: prefix, "flush-", process id, attempt and
// ".tmp", with the terminator.
constexpr std::size_t kFlushNameRoom = 48;
constexpr std::size_t kFlushPathCapacity = StagedFile::kPathCapacity + kFlushNameRoom;

// Tries this many names before giving up: a name is only taken by a file that a run stopped by a
// crash left, or by someone else's file (never opened, never replaced).
constexpr int kFlushNameAttempts = 16;

// An NTSTATUS of success (or of information): a failure has its top bit set.
bool Succeeded(LONG status) {
  return status >= 0;
}

// Creates a new flush file in the folder that path begins with (folderLength bytes), under the
// next free flush name. INVALID_HANDLE_VALUE with *osError set on failure.
HANDLE CreateFlushFile(const char* folder, std::size_t folderLength, int* osError) {
  char path[kFlushPathCapacity];
  if (folderLength + kFlushNameRoom > sizeof path) {
    *osError = ENAMETOOLONG;
    return INVALID_HANDLE_VALUE;
  }
  for (int attempt = 0; attempt < kFlushNameAttempts; ++attempt) {
    (void)std::snprintf(path, sizeof path, "%.*s%sflush-%lu-%d.tmp", static_cast<int>(folderLength),
                        folder, kReservedNamePrefix,
                        static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    // CREATE_NEW never opens an entry that exists, a link least of all: a name in a folder that
    // other accounts write into can only ever be a new file of this process.
    const HANDLE file = CreateFileA(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      return file;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      *osError = ErrnoFromWin32(error);
      return INVALID_HANDLE_VALUE;
    }
  }
  *osError = EEXIST;
  return INVALID_HANDLE_VALUE;
}

}  // namespace

FlushBuffersFileEx FindDataOnlyWriteBack() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) {
    return nullptr;
  }
  const FARPROC found = GetProcAddress(ntdll, "NtFlushBuffersFileEx");
  // The generic function pointer of GetProcAddress stands for the export's real type.
  return reinterpret_cast<FlushBuffersFileEx>(reinterpret_cast<void (*)()>(found));
}

bool WriteBackStaged(HANDLE file, FlushBuffersFileEx writeBack, const char* path, int* osError) {
  if (writeBack != nullptr) {
    if (StepRefused(StorageStep::kWriteBack, path, osError)) {
      return false;
    }
    if (FlushesSkipped()) {
      return true;
    }
    IO_STATUS_BLOCK status = {};
    if (Succeeded(writeBack(file, kFlushFileDataOnly, nullptr, 0, &status))) {
      return true;
    }
    // A file system without data-only write-back (some network redirectors): a full flush of this
    // file instead, which is durable without the group's.
  }
  if (StepRefused(StorageStep::kSyncFile, path, osError)) {
    return false;
  }
  if (FlushesSkipped()) {
    return true;
  }
  if (!FlushFileBuffers(file)) {
    return FailWithLastError(osError);
  }
  return true;
}

bool FlushThroughNewFile(const char* folder, std::size_t folderLength, int* osError) {
  const HandleGuard flush(CreateFlushFile(folder, folderLength, osError));
  if (flush.get() == INVALID_HANDLE_VALUE) {
    return false;
  }
  // One byte, so that the file has data of its own to flush; the new entry alone is a change to
  // the log already, so a disk too full for the byte still gets its flush.
  const char byte = '\n';
  DWORD written = 0;
  (void)WriteFile(flush.get(), &byte, 1, &written, nullptr);
  const bool flushed = FlushFileBuffers(flush.get()) != 0;
  if (!flushed) {
    (void)FailWithLastError(osError);
  }
  // Removed through its own handle, so that no name lookup can reach another file. A flush file
  // that stays (the removal failed, or a crash came first) carries the own-file prefix and the
  // temporary extension, and the next run's preparation removes it.
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(flush.get(), FileDispositionInfo, &disposition,
                                   sizeof disposition);
  return flushed;
}

}  // namespace finvsort::platform
