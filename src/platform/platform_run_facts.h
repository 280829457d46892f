// What the delivery history asks of the system besides files: the time, the machine and the
// account a run has, the full path of its parameter file, the form in which a library that makes
// its own system calls (SQLite) wants a path, and the standard output for bytes that must go out
// exactly as they are (the CSV export). POSIX: platform_posix_run_facts.cc; Windows:
// platform_windows_run_facts.cc.
#pragma once

#include <cstddef>

namespace finvsort::platform {

inline constexpr std::size_t kUtcTimeSize = 21;  // "2026-12-24T16:05:03Z" and the terminator

// The current time in UTC, ISO 8601 to the second.
void UtcTimeNow(char (&text)[kUtcTimeSize]);

// The machine's name and the account the process runs as, terminated within capacity bytes;
// empty when the system cannot tell. An account without a name is given by its number.
void HostName(char* text, std::size_t capacity);
void AccountName(char* text, std::size_t capacity);

// The full path of path: with links resolved when it exists, else the current folder in front of
// a relative path. false when it does not fit into capacity bytes or cannot be made.
[[nodiscard]] bool FullPath(const char* path, char* text, std::size_t capacity);

// A tool path as a library that calls the system itself wants it: each backslash a slash on
// POSIX; UTF-8 made from the ANSI code page on Windows (SQLite's file names are UTF-8 there).
// false when it does not fit into capacity bytes.
[[nodiscard]] bool LibraryPath(const char* path, char* text, std::size_t capacity);

// A tool path as a library that opens it with the C runtime's fopen wants it: as LibraryPath
// gives it on POSIX; on Windows unchanged, in the ANSI code page that MinGW's fopen takes.
// false when it does not fit into capacity bytes.
[[nodiscard]] bool RuntimeFilePath(const char* path, char* text, std::size_t capacity);

// Writes bytes to the standard output exactly as given: no letter conversion, and on Windows no
// CR before each LF. false when the write failed.
[[nodiscard]] bool WriteOutputBytes(const void* data, std::size_t size);

}  // namespace finvsort::platform
