// Small files that a run writes whole for other programs to read (its summary, its metrics), and
// the time in the form they give it. A reader finds the old file or the new one, never a part: the
// bytes go to a file of a temporary name beside it, are flushed and closed, and only then is that
// file moved over the name. POSIX: platform_posix_whole_file.cc; Windows:
// platform_windows_whole_file.cc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform_run_facts.h"

namespace finvsort::platform {

// What follows the file's path in the temporary name, before the process's number: the file lies
// beside it, a reader that takes only names of a given ending (node_exporter's "*.prom") passes
// over it, and two runs that end at once never write into one temporary file.
inline constexpr char kWholeFileTemporaryMark[] = ".~finvsort-";

// Writes size bytes of data as the whole new content of the file at path (a tool path), as above.
// A folder, device or FIFO at path is never replaced (EEXIST, as PutFileInPlace). On failure the
// file at path is as it was, nothing is left at the temporary name, and *osError tells why.
[[nodiscard]] bool ReplaceWholeFile(const char* path, const void* data, std::size_t size,
                                    int* osError);

// The seconds since 1970-01-01 UTC.
std::int64_t UnixTimeNow();

// A time given as UnixTimeNow gives it, in UTC, ISO 8601 to the second (as UtcTimeNow); empty
// when the system cannot tell.
void UtcTimeOf(std::int64_t seconds, char (&text)[kUtcTimeSize]);

}  // namespace finvsort::platform
