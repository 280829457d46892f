// A thread of the run that does one job at a time when asked: started with the first job and
// stopped with the run, so that no table of the delivery starts a thread of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace finvsort::split {

// A one-shot hand-over between two threads: one raises it, the other waits until it was raised,
// which takes it down again. (A mutex and a condition variable rather than a semaphore: with the
// semaphores of the MinGW runtime the Windows build was seen to hang under wine, both threads
// waiting.)
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Raise() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      raised_ = true;
    }
    changed_.notify_one();
  }
  void Await() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
    raised_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// One job for a worker. Its fields are the caller's until Start and again after Wait; between
// them the worker's thread alone runs it. (The signals order the two.)
class WorkerJob {
 public:
  WorkerJob() = default;
  WorkerJob(const WorkerJob&) = delete;
  WorkerJob& operator=(const WorkerJob&) = delete;
  virtual void Run() = 0;

 protected:
  ~WorkerJob() = default;
};

class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // Runs job on the worker's thread, started the first time. The caller calls Wait before the next
  // Start and before it touches what the job does.
  void Start(WorkerJob& job);
  // Waits for the job started last; returns at once when none runs.
  void Wait();
  [[nodiscard]] bool Busy() const { return busy_; }

 private:
  void Loop();

  std::thread thread_;
  Signal go_;                 // a job (or the stop) was handed
  Signal done_;               // the job handed is done
  WorkerJob* job_ = nullptr;  // the job handed, or null for the stop
  bool busy_ = false;         // the caller's: a job was started and not waited for
};

}  // namespace finvsort::split
