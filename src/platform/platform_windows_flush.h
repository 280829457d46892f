// How staged files reach stable storage on Windows, in groups: each file's data is written back
// to the device without a device flush, then one full flush through a file written after all of
// the group makes the whole group durable before any of its names is given. Where the system
// lacks the write-back without a device flush, each file gets a full flush of its own. Defined in
// platform_windows_flush.cc; included only by platform_windows*.cc and their tests.
#pragma once

#include "platform/platform_windows_support.h"

// winternl.h takes the types of windows.h, so it comes after it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <cstddef>

namespace finvsort::platform {

// NtFlushBuffersFileEx of ntdll.dll (Windows 8 and later).
using FlushBuffersFileEx = LONG(NTAPI*)(HANDLE file, ULONG flags, PVOID parameters,
                                        ULONG parameterSize, IO_STATUS_BLOCK* status);

// FLUSH_FLAGS_FILE_DATA_ONLY, which only the driver kit's headers define: the file's data is
// written to the device, its metadata is not, and the device is not asked to empty its cache.
inline constexpr ULONG kFlushFileDataOnly = 0x00000001;

// The system's NtFlushBuffersFileEx, or null where it is missing (and so under wine 8). Looked up
// on every call: it is one look into a module that every process has loaded, and keeps no state.
[[nodiscard]] FlushBuffersFileEx FindDataOnlyWriteBack();

// Writes the data of a staged file (path: its temporary name, for the storage observer) back to
// the device. With writeBack, without a device flush (the step kWriteBack), so that the group's
// FlushThroughNewFile must follow before a name is given; where writeBack is null or the file
// system refuses it, with a full flush of this file (the step kSyncFile). false on failure.
[[nodiscard]] bool WriteBackStaged(HANDLE file, FlushBuffersFileEx writeBack, const char* path,
                                   int* osError);

// One full flush of the volume that holds the folder (the first folderLength bytes of folder, a
// folder text ending in a separator, or empty for the current folder): a new file of the tool's
// own there is written, flushed with FlushFileBuffers and removed. The file system then writes
// its log and asks the device to empty its cache, which makes durable every file written back
// before. Takes no step of the storage observer's: the caller's kSyncFileSystem stands for it.
// false on failure (the flush file cannot be made, or the flush fails).
[[nodiscard]] bool FlushThroughNewFile(const char* folder, std::size_t folderLength, int* osError);

}  // namespace finvsort::platform
