// What the POSIX files of the platform layer share: the tool's paths turned into the system's, the
// descriptor kept in a handle field, the loop that writes a whole buffer and the flush of a file's
// data. Defined in platform_posix.cc; included only by platform_posix*.cc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace finvsort::platform::posix {

inline constexpr std::size_t kLocalPathCapacity = 4096;  // PATH_MAX on Linux, terminator included

// The most bytes handed to one read or write call; far below SSIZE_MAX.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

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

}  // namespace finvsort::platform::posix
