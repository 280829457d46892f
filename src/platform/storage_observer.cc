// The storage observer: the one place where a test double may watch and cut the delivery steps.
#include "platform/storage_observer.h"

#include <cerrno>
#include <cstdio>

namespace finvsort::platform {
namespace {

// Keeps one observer pointer for the process, null until SetStorageObserver stores one; while it
// is null, steps are allowed, flushes are not skipped and no boot identity is given.
StorageObserver*& Observer() {
  static StorageObserver* observer = nullptr;
  return observer;
}

}  // namespace

// Null takes the observer out again; nothing here deletes it, so it must live as long as it is
// set.
void SetStorageObserver(StorageObserver* observer) {
  Observer() = observer;
}

bool AllowStorageStep(StorageStep step, const char* path) {
  StorageObserver* observer = Observer();
  return observer == nullptr || observer->Allow(step, path);
}

bool StepRefused(StorageStep step, const char* path, int* osError) {
  if (AllowStorageStep(step, path)) {
    return false;
  }
  *osError = EIO;
  return true;
}

bool FlushesSkipped() {
  StorageObserver* observer = Observer();
  return observer != nullptr && observer->SkipsFlushes();
}

bool CopyObservedBootIdentity(char* text, std::size_t capacity) {
  StorageObserver* observer = Observer();
  const char* observed = observer == nullptr ? nullptr : observer->BootIdentity();
  if (observed == nullptr) {
    return false;
  }
  (void)std::snprintf(text, capacity, "%s", observed);
  // True even when snprintf had to cut the text to capacity - 1 characters.
  return true;
}

}  // namespace finvsort::platform
