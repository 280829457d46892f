// The run facts on POSIX: time from the C library, names from uname and the password database,
// paths from realpath and getcwd.
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform_run_facts.h"

namespace finvsort::platform {
namespace {

// Cuts a text that is too long: "server" with capacity 4 becomes "ser". Zero capacity must return
// first, since capacity - 1 would wrap around to a huge length.
void CopyTerminated(const char* source, char* text, std::size_t capacity) {
  if (capacity == 0) {
    return;
  }
  const std::size_t length = std::min(std::strlen(source), capacity - 1);
  std::memcpy(text, source, length);
  text[length] = '\0';
}

}  // namespace

void UtcTimeNow(char (&text)[kUtcTimeSize]) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // A four-digit year fills the 21 bytes exactly, 20 characters and the terminator. When strftime
  // returns 0 the array's contents are unspecified, hence the reset to empty.
  if (gmtime_r(&now, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    text[0] = '\0';
  }
}

void HostName(char* text, std::size_t capacity) {
  char name[256] = {};
  // The last byte is held back and stays zero, because a name cut by gethostname need not be
  // terminated.
  if (gethostname(name, sizeof name - 1) != 0) {
    name[0] = '\0';
  }
  CopyTerminated(name, text, capacity);
}

void AccountName(char* text, std::size_t capacity) {
  const uid_t uid = geteuid();
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];  // the fields of one password entry
  // An account without an entry gives 0 with found null, so both are tested. The name points into
  // buffer and must be copied before returning.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    CopyTerminated(found->pw_name, text, capacity);
    return;
  }
  char number[24];
  (void)std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(uid));
  CopyTerminated(number, text, capacity);
}

bool FullPath(const char* path, char* text, std::size_t capacity) {
  char native[PATH_MAX];
  if (!LibraryPath(path, native, sizeof native)) {
    return false;
  }
  char resolved[PATH_MAX];
  if (realpath(native, resolved) != nullptr) {
    // Checked beforehand because CopyTerminated would shorten the path silently, naming another
    // file.
    if (std::strlen(resolved) >= capacity) {
      return false;
    }
    CopyTerminated(resolved, text, capacity);
    return true;
  }
  // Reached when realpath fails, as for a file not yet made; links and ".." then stay as written.
  if (native[0] == '/') {
    if (std::strlen(native) >= capacity) {
      return false;
    }
    CopyTerminated(native, text, capacity);
    return true;
  }
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) {
    return false;
  }
  // snprintf returns the full length needed: "/srv" and "a/b" give 8, so capacity 8 fails and 9
  // succeeds.
  const int written = std::snprintf(text, capacity, "%s/%s", folder, native);
  return written > 0 && static_cast<std::size_t>(written) < capacity;
}

bool LibraryPath(const char* path, char* text, std::size_t capacity) {
  const std::size_t length = std::strlen(path);
  if (length >= capacity) {
    return false;
  }
  // Running to length inclusive copies the terminator too.
  for (std::size_t i = 0; i <= length; ++i) {
    text[i] = path[i] == '\\' ? '/' : path[i];
  }
  return true;
}

bool RuntimeFilePath(const char* path, char* text, std::size_t capacity) {
  return LibraryPath(path, text, capacity);
}

bool WriteOutputBytes(const void* data, std::size_t size) {
  return std::fwrite(data, 1, size, stdout) == size;
}

}  // namespace finvsort::platform
