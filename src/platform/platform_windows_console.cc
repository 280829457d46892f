// The console on Windows: standard output in text mode, and the single-key wait, which reads the
// console input buffer "CONIN$" with ReadConsoleInputA; that never echoes, so no console mode has
// to be changed.
#include "platform/platform.h"
#include "platform/platform_windows_support.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// <windows.h> renames WriteConsole to WriteConsoleA, which would hide this layer's own function.
#undef WriteConsole

#include <cstdio>

namespace finvsort::platform {

namespace {

// True for the keys that end the wait without giving a character: function, arrow and navigation
// keys. Shift, Ctrl, Alt and the lock keys alone never count.
bool IsCountedKeyWithoutCharacter(WORD virtualKey) {
  if (virtualKey >= VK_F1 && virtualKey <= VK_F24) {
    return true;
  }
  switch (virtualKey) {
  case VK_LEFT:
  case VK_UP:
  case VK_RIGHT:
  case VK_DOWN:
  case VK_HOME:
  case VK_END:
  case VK_PRIOR:
  case VK_NEXT:
  case VK_INSERT:
  case VK_DELETE:
    return true;
  default:
    return false;
  }
}

}  // namespace

// ---- Console ----

void WriteConsole(const char* data, std::size_t size, ConsoleStream stream) {
  // Both streams are in text mode: the runtime writes each line feed as CR LF.
  std::fwrite(data, 1, size, stream == ConsoleStream::kError ? stderr : stdout);
}

void WriteConsoleBytes(const char* data, std::size_t size, ConsoleStream stream) {
  WriteConsole(data, size, stream);
}

void FlushConsole() {
  std::fflush(stdout);
  std::fflush(stderr);
}

void WaitForKey() {
  FlushConsole();
  // The console itself, not the standard input, which may be a file or a pipe.
  HandleGuard console(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  if (console.get() == INVALID_HANDLE_VALUE) {
    return;
  }
  for (;;) {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputA(console.get(), &record, 1, &count)) {
      return;  // the console went away: nobody is left to press a key
    }
    if (count != 1 || record.EventType != KEY_EVENT) {
      continue;
    }
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (!key.bKeyDown) {
      continue;
    }
    if (key.uChar.AsciiChar != 0 || IsCountedKeyWithoutCharacter(key.wVirtualKeyCode)) {
      return;
    }
  }
}

}  // namespace finvsort::platform
