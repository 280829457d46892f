// The storage observer: the one place where a test double may watch and cut the delivery steps.
#include "platform/storage_observer.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace finvsort::platform {
namespace {

// Keeps one observer pointer for the process, null until SetStorageObserver stores one; while it
// is null, steps are allowed, flushes are not skipped and no boot identity is given.
StorageObserver*& Observer() {
  static StorageObserver* observer = nullptr;
  return observer;
}

// The delivery's two threads offer their steps one at a time: the observer keeps one account.
std::mutex& ObserverTurn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

// Null takes the observer out again; nothing here deletes it, so it must live as long as it is
// set.
void SetStorageObserver(StorageObserver* observer) {
  Observer() = observer;
}

bool AllowStorageStep(StorageStep step, const char* path, const void* file) {
  StorageObserver* observer = Observer();
  if (observer == nullptr) {
    return true;
  }
  const std::scoped_lock turn(ObserverTurn());
  return file != nullptr ? observer->AllowFileStep(step, path, file) : observer->Allow(step, path);
}

bool StepRefused(StorageStep step, const char* path, int* osError, const void* file) {
  if (AllowStorageStep(step, path, file)) {
    return false;
  }
  *osError = EIO;
  return true;
}

bool FlushesSkipped() {
  StorageObserver* observer = Observer();
  if (observer == nullptr) {
    return false;
  }
  const std::scoped_lock turn(ObserverTurn());
  return observer->SkipsFlushes();
}

bool CopyObservedBootIdentity(char* text, std::size_t capacity) {
  StorageObserver* observer = Observer();
  if (observer == nullptr) {
    return false;
  }
  const std::scoped_lock turn(ObserverTurn());
  const char* observed = observer->BootIdentity();
  if (observed == nullptr) {
    return false;
  }
  (void)std::snprintf(text, capacity, "%s", observed);
  return true;
}

}  // namespace finvsort::platform
