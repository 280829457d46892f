// A thread of the run that does one job at a time when asked: started with the first job and
// stopped with the run, so that no table of the delivery starts a thread of its own.
#pragma once

#include <semaphore>
#include <thread>

namespace finvsort::split {

// One job for a worker. Its fields are the caller's until Start and again after Wait; between
// them the worker's thread alone runs it. (The semaphores order the two.)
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
  std::binary_semaphore go_{0};    // a job (or the stop) was handed
  std::binary_semaphore done_{0};  // the job handed is done
  WorkerJob* job_ = nullptr;       // the job handed, or null for the stop
  bool busy_ = false;              // the caller's: a job was started and not waited for
};

}  // namespace finvsort::split
