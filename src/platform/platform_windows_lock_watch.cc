// The lock watch on Windows: none yet. The held lock file cannot be removed there (it is held
// without delete sharing), so the look before each name stays with the status queries.
#include "platform/platform.h"

namespace finvsort::platform {

bool LockWatch::Start(const LockWatchTarget& /*target*/) {
  Stop();
  return false;
}

LockWatch::Seen LockWatch::Look() {
  return Seen::kNotWatching;
}

void LockWatch::Stop() {
  handle_ = -1;
  folderWatch_ = -1;
  fileWatch_ = -1;
}

}  // namespace finvsort::platform
