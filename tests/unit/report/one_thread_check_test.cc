// The Debug check that the reporter and the history are entered by one thread at a time: a second
// thread entering while the first is inside stops the program; entering again from within, and
// one thread after the other, do not.
#include "core/one_thread_check.h"

#include <gtest/gtest.h>

#include <thread>

namespace finvsort {
namespace {

#ifdef NDEBUG
TEST(OneThreadAtATime, BuiltOnlyWithoutNdebug) {
  GTEST_SKIP() << "the check is built only without NDEBUG (the Debug and sanitizer builds)";
}
#else
TEST(OneThreadAtATime, OneThreadAfterTheOtherAndFromWithinPass) {
  OneThreadAtATime check;
  {
    const OneThreadAtATime::Entry outer(check);
    const OneThreadAtATime::Entry inner(check);  // a report made of reports
  }
  std::thread other([&check] { const OneThreadAtATime::Entry entry(check); });
  other.join();
  const OneThreadAtATime::Entry again(check);
}

TEST(OneThreadAtATimeDeathTest, ASecondThreadEnteringWhileTheFirstIsInsideStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        OneThreadAtATime check;
        const OneThreadAtATime::Entry held(check);
        std::thread other([&check] { const OneThreadAtATime::Entry second(check); });
        other.join();
      },
      "entered by two threads at once");
}
#endif

}  // namespace
}  // namespace finvsort
