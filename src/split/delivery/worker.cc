/*
 * Two semaphores hand job_ back and forth, so the caller and the thread never touch it at once.
 */
#include "split/delivery/worker.h"

namespace finvsort::split {

Worker::~Worker() {
  Wait();
  if (thread_.joinable()) {
    // Set before go_ is released, so Loop wakes to null and returns.
    job_ = nullptr;
    go_.release();
    thread_.join();
  }
}

void Worker::Start(WorkerJob& job) {
  Wait();
  job_ = &job;
  busy_ = true;
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Loop(); });
  }
  go_.release();
}

void Worker::Wait() {
  // A second acquire for the same job would block forever.
  if (busy_) {
    done_.acquire();
    busy_ = false;
  }
}

void Worker::Loop() {
  for (;;) {
    go_.acquire();
    if (job_ == nullptr) {
      return;
    }
    job_->Run();
    done_.release();
  }
}

}  // namespace finvsort::split
