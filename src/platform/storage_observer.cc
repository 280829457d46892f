// The storage observer: the one place where a test double may watch and cut the delivery steps.
#include "platform/platform.h"

namespace finvsort::platform {
namespace {

StorageObserver*& Observer() {
  static StorageObserver* observer = nullptr;
  return observer;
}

}  // namespace

bool FlushesSkipped() {
  StorageObserver* observer = Observer();
  return observer != nullptr && observer->SkipsFlushes();
}

void SetStorageObserver(StorageObserver* observer) {
  Observer() = observer;
}

bool AllowStorageStep(StorageStep step, const char* path) {
  StorageObserver* observer = Observer();
  return observer == nullptr || observer->Allow(step, path);
}

const char* ObservedBootIdentity() {
  StorageObserver* observer = Observer();
  return observer == nullptr ? nullptr : observer->BootIdentity();
}

}  // namespace finvsort::platform
