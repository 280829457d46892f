// A check, in builds without NDEBUG, that an object shared by the run's threads is entered by one
// thread at a time: the order of the delivery's hand-overs is what makes the reporter and the
// history safe, and a report or record placed on the wrong side of a hand-over then stops the
// program at once, in any test, rather than only under ThreadSanitizer. The same thread may enter
// again from within (a report made of reports).
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace finvsort {

class OneThreadAtATime {
 public:
  OneThreadAtATime() = default;
  OneThreadAtATime(const OneThreadAtATime&) = delete;
  OneThreadAtATime& operator=(const OneThreadAtATime&) = delete;

  // Held for the time of one call into the object.
  class Entry {
   public:
    explicit Entry(OneThreadAtATime& check) : check_(check) { check_.Enter(); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { check_.Leave(); }

   private:
    OneThreadAtATime& check_;
  };

 private:
#ifdef NDEBUG
  void Enter() {}
  void Leave() {}
#else
  void Enter() {
    const std::thread::id me = std::this_thread::get_id();
    std::thread::id none;
    if (owner_.load() == me) {
      ++depth_;
      return;
    }
    if (!owner_.compare_exchange_strong(none, me)) {
      std::fputs("finvsort: entered by two threads at once\n", stderr);
      std::abort();
    }
    depth_ = 1;
  }
  void Leave() {
    if (--depth_ == 0) {
      owner_.store(std::thread::id());
    }
  }

  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // the owner's entries
#endif
};

}  // namespace finvsort
