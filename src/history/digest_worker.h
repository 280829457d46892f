// The SHA-256 of a stream of bytes, taken on a thread of its own: each piece handed in is copied
// into one of two buffers and hashed there while the caller reads and writes the next. The
// history's digest of a source then costs its archive copy a copy in memory, not the hashing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace finvsort::history {

class DigestWorker {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{256} * 1024;

  DigestWorker();   // the thread waits for pieces from now on
  ~DigestWorker();  // and stops here
  DigestWorker(const DigestWorker&) = delete;
  DigestWorker& operator=(const DigestWorker&) = delete;

  // As Sha256's: Start and Finish wait until every piece handed in before is hashed.
  [[nodiscard]] bool Start();
  void Update(const void* data, std::size_t size);
  [[nodiscard]] bool Finish(char (&hex)[platform::Sha256::kHexSize]);

 private:
  struct Piece {
    char bytes[kBufferSize];
    std::size_t size;
    bool full;  // handed to the thread and not yet hashed
  };

  void Run();
  void WaitUntilHashed(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  Piece pieces_[2] = {};
  int next_ = 0;  // the piece the caller fills next; the thread hashes them in the same turn
  bool stopping_ = false;
  platform::Sha256 digest_;  // the thread's while a piece is full, else the caller's
  std::thread thread_;       // last: it starts once everything it uses is made
};

}  // namespace finvsort::history
