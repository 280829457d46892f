// Whole files and the time on Windows: the temporary file made as CreateFresh makes one, the move
// by PutFileInPlace, which replaces the file at the name in one step.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "platform/platform_whole_file.h"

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
  done = done && PutFileInPlace(temporary, path, osError);
  if (!done) {
    int ignored = 0;
    (void)file.Close(&ignored);
    (void)RemoveFile(temporary, &ignored);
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
