// The C runtime's error texts, the same on both systems: the tool reports a failed call with the
// runtime's standard English text for its error number.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace finvsort::platform {

// The tool never calls setlocale, so the C locale's English texts are the ones given.
const char* ErrorText(int osError) {
  return std::strerror(osError);
}

bool IsAlreadyExists(int osError) {
  return osError == EEXIST;
}

bool IsMissing(int osError) {
  return osError == ENOENT;
}

bool IsOutOfDescriptors(int osError) {
  return osError == EMFILE || osError == ENFILE;
}

bool IsAbsentName(int osError) {
  return osError == ENOENT || osError == ENOTDIR || osError == ENAMETOOLONG;
}

bool IsStorageFault(int osError) {
#ifdef EDQUOT
  if (osError == EDQUOT) {
    return true;
  }
#endif
  return osError == ENOSPC || osError == EIO;
}

}  // namespace finvsort::platform
