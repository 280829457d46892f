// Tests of the stop signals on POSIX: each case runs in a child process of its own (a death
// test), since the flag, once set, stays set for the process.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "platform/platform.h"

namespace finvsort::platform {
namespace {

// Exit codes of the child: what StopRequested said after the signals.
constexpr int kNoted = 0;
constexpr int kNotNoted = 1;

[[noreturn]] void ExitWithStopState() {
  std::_Exit(StopRequested() ? kNoted : kNotNoted);
}

TEST(StopSignals, OneSignalIsNotedAndTheProcessGoesOn) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    EXPECT_EXIT(
        {
          CatchStopRequests();
          (void)raise(signalNumber);
          ExitWithStopState();
        },
        testing::ExitedWithCode(kNoted), "");
  }
}

TEST(StopSignals, NothingIsNotedWithoutASignal) {
  EXPECT_EXIT(
      {
        CatchStopRequests();
        ExitWithStopState();
      },
      testing::ExitedWithCode(kNotNoted), "");
}

TEST(StopSignals, ASecondSignalEndsTheProcessAsBefore) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    EXPECT_EXIT(
        {
          CatchStopRequests();
          (void)raise(signalNumber);
          (void)raise(signalNumber);
          ExitWithStopState();
        },
        testing::KilledBySignal(signalNumber), "");
  }
}

TEST(StopSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  EXPECT_EXIT(
      {
        (void)signal(SIGINT, SIG_IGN);
        CatchStopRequests();
        (void)raise(SIGINT);
        ExitWithStopState();
      },
      testing::ExitedWithCode(kNotNoted), "");
}

}  // namespace
}  // namespace finvsort::platform

#endif  // _WIN32
