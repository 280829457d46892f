// Requests to stop on Windows: the console's Ctrl-C and Ctrl-Break, and its close, logoff and
// shutdown events, are noted in a flag that the run looks at where it confirms its lock, instead
// of ending the process in the middle of a name.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

namespace finvsort::platform {

namespace {

// Set by the handler (which runs on a thread of its own), read by the run's threads.
std::atomic<bool> stopRequested{false};

// The system ends the process once the handler of a close, logoff or shutdown event returns, and
// at the latest about 5 s after the event: the handler holds it back that long, so that the run
// reaches its next name or removal and stops there.
constexpr DWORD kCloseGraceMilliseconds = 4500;

BOOL WINAPI NoteStopRequest(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
    if (stopRequested.exchange(true)) {
      return FALSE;  // the second one ends the process as before
    }
    return TRUE;
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    stopRequested.store(true);
    Sleep(kCloseGraceMilliseconds);
    return TRUE;
  default:
    return FALSE;
  }
}

}  // namespace

void CatchStopRequests() {
  (void)SetConsoleCtrlHandler(NoteStopRequest, TRUE);
}

bool StopRequested() {
  return stopRequested.load(std::memory_order_relaxed);
}

}  // namespace finvsort::platform
