// The run facts on Windows: time from the C runtime, names from GetComputerNameA and
// GetUserNameA, the full path from GetFullPathNameA, UTF-8 through the wide form.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform_run_facts.h"
#include "platform/platform_windows_support.h"

namespace finvsort::platform {

void UtcTimeNow(char (&text)[kUtcTimeSize]) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (gmtime_s(&parts, &now) != 0 ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    text[0] = '\0';
  }
}

void HostName(char* text, std::size_t capacity) {
  DWORD size = static_cast<DWORD>(capacity);
  if (capacity == 0 || GetComputerNameA(text, &size) == 0) {
    if (capacity > 0) {
      text[0] = '\0';
    }
  }
}

void AccountName(char* text, std::size_t capacity) {
  DWORD size = static_cast<DWORD>(capacity);
  if (capacity == 0 || GetUserNameA(text, &size) == 0) {
    if (capacity > 0) {
      text[0] = '\0';
    }
  }
}

bool FullPath(const char* path, char* text, std::size_t capacity) {
  const DWORD length = GetFullPathNameA(path, static_cast<DWORD>(capacity), text, nullptr);
  return length > 0 && length < capacity;
}

bool LibraryPath(const char* path, char* text, std::size_t capacity) {
  wchar_t wide[1024];
  const int wideLength = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, 1024);
  if (wideLength <= 0) {
    return false;
  }
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, static_cast<int>(capacity), nullptr, nullptr);
  return length > 0;
}

bool RuntimeFilePath(const char* path, char* text, std::size_t capacity) {
  const std::size_t length = std::strlen(path);
  if (length >= capacity) {
    return false;
  }
  std::memcpy(text, path, length + 1);
  return true;
}

bool WriteOutputBytes(const void* data, std::size_t size) {
  // Binary from here on: the bytes are the export's own, line ends included.
  (void)std::fflush(stdout);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  return std::fwrite(data, 1, size, stdout) == size;
}

}  // namespace finvsort::platform
