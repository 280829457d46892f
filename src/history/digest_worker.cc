// Two buffers taken in turn: the caller fills one while the thread hashes the other.
#include "history/digest_worker.h"

#include <cstring>

namespace finvsort::history {

DigestWorker::DigestWorker() : thread_([this] { Run(); }) {}

DigestWorker::~DigestWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DigestWorker::Run() {
  int turn = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return pieces_[turn].full || stopping_; });
    if (!pieces_[turn].full) {
      return;  // stopping, and nothing is left to hash
    }
    Piece& piece = pieces_[turn];
    lock.unlock();
    digest_.Update(piece.bytes, piece.size);
    lock.lock();
    piece.full = false;
    changed_.notify_all();
    turn ^= 1;
  }
}

void DigestWorker::WaitUntilHashed(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return !pieces_[0].full && !pieces_[1].full; });
}

bool DigestWorker::Start() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilHashed(lock);
  return digest_.Start();
}

void DigestWorker::Update(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    Piece& piece = pieces_[next_];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !piece.full; });
    }
    // Free: the thread does not touch it until it is handed over below.
    const std::size_t part = size < kBufferSize ? size : kBufferSize;
    std::memcpy(piece.bytes, bytes, part);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      piece.size = part;
      piece.full = true;
    }
    changed_.notify_all();
    next_ ^= 1;
    bytes += part;
    size -= part;
  }
}

bool DigestWorker::Finish(char (&hex)[platform::Sha256::kHexSize]) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilHashed(lock);
  return digest_.Finish(hex);
}

}  // namespace finvsort::history
