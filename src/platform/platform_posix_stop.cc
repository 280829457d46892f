// Requests to stop on POSIX: SIGTERM (systemd, a shutdown, kill) and SIGINT (Ctrl-C) are noted in
// a flag that the run looks at where it confirms its lock, instead of ending the process in the
// middle of a name.
#include <signal.h>

#include <atomic>

#include "platform/platform.h"

namespace finvsort::platform {

namespace {

// Set by the handler, read by the run's threads: a lock-free atomic is safe in a signal handler.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag must be lock-free");

extern "C" void NoteStopRequest(int /*signal*/) {
  stopRequested.store(true, std::memory_order_relaxed);
}

void CatchSignal(int signalNumber) {
  struct sigaction previous {};
  if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
    return;  // started to ignore it (nohup, a background job of a script): left so
  }
  struct sigaction action {};
  action.sa_handler = NoteStopRequest;
  (void)sigemptyset(&action.sa_mask);
  // System calls go on after the handler, so that no read or write of the run fails for it; the
  // handler is reset, so that a second signal ends the process as a signal always did.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  (void)sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void CatchStopRequests() {
  CatchSignal(SIGTERM);
  CatchSignal(SIGINT);
}

bool StopRequested() {
  return stopRequested.load(std::memory_order_relaxed);
}

}  // namespace finvsort::platform
