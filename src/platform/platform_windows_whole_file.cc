// Whole files and the time on Windows: the temporary file made as CreateFresh makes one, the move
// by MoveFileExA, which replaces the file at the name and writes the new name through.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/platform_whole_file.h"
#include "platform/platform_windows_support.h"

namespace finvsort::platform {

bool ReplaceWholeFile(const char* path, const void* data, std::size_t size, int* osError) {
  char temporary[MAX_PATH + 32];
  const int length =
      std::snprintf(temporary, sizeof temporary, "%s%s%lu", path, kWholeFileTemporaryMark,
                    static_cast<unsigned long>(GetCurrentProcessId()));
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary) {
    *osError = ENAMETOOLONG;
    return false;
  }
  OutputFile file;
  if (!file.CreateFresh(temporary, ContentMode::kBinary, osError)) {
    return false;
  }
  bool done = file.Write(data, size, osError) && file.Sync(osError) && file.Close(osError);
  if (done && !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *osError = ErrnoFromWin32(GetLastError());
    done = false;
  }
  if (!done) {
    int ignored = 0;
    (void)file.Close(&ignored);
    (void)DeleteFileA(temporary);
  }
  return done;
}

std::int64_t UnixTimeNow() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

void UtcTimeOf(std::int64_t seconds, char (&text)[kUtcTimeSize]) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmtime_s(&parts, &time) != 0 ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    text[0] = '\0';
  }
}

}  // namespace finvsort::platform
