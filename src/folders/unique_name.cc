// Safe and free file names. A name is free when the file status query on it fails, whatever the
// reason; the caller creates the file right after, so any real trouble shows there.
#include "folders/unique_name.h"

#include <cstring>

#include "core/text_rules.h"
#include "platform/platform.h"

namespace finvsort::folders {
namespace {

constexpr char kMessageExtension[] = ".xml";
// "_", six digits and the terminating zero: what a number adds to an archive name at most.
constexpr std::size_t kArchiveSuffixRoom = 1 + 6 + 1;

bool IsNameByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// True when the stem (the bytes before the first dot, or the whole name part) is a device name.
bool IsDeviceStem(const char* stem, std::size_t length) {
  constexpr const char* kPlainDevices[] = {"CON", "PRN", "AUX", "NUL"};
  constexpr const char* kNumberedDevices[] = {"COM", "LPT"};  // followed by one digit 1 to 9
  auto startsWith = [stem](const char* device) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (FoldAscii(stem[i]) != device[i]) {
        return false;
      }
    }
    return true;
  };
  if (length == 3) {
    for (const char* device : kPlainDevices) {
      if (startsWith(device)) {
        return true;
      }
    }
  } else if (length == 4 && stem[3] >= '1' && stem[3] <= '9') {
    for (const char* device : kNumberedDevices) {
      if (startsWith(device)) {
        return true;
      }
    }
  }
  return false;
}

// Writes k (1 to 999999) in decimal without leading zeros; gives the count of digits written.
std::size_t WriteNumber(char* destination, int k) {
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + k % 10);
    k /= 10;
  } while (k > 0);
  for (std::size_t i = 0; i < count; ++i) {
    destination[i] = digits[count - 1 - i];
  }
  return count;
}

// The first number to try after the plain name: the caller's resume point, or 1.
int FirstNumber(int number) {
  return number > 0 ? number : 1;
}

}  // namespace

bool IsNameTaken(const char* path) {
  int osError = 0;
  return platform::StatPath(path, &osError) != platform::PathKind::kMissing;
}

void SanitizeNamePart(char* namePart) {
  for (char* c = namePart; *c != '\0'; ++c) {
    if (!IsNameByte(*c)) {
      *c = '_';
    }
  }
}

std::size_t AvoidDeviceName(char* namePart) {
  const char* dot = std::strchr(namePart, '.');
  const std::size_t stemLength =
      dot != nullptr ? static_cast<std::size_t>(dot - namePart) : std::strlen(namePart);
  if (!IsDeviceStem(namePart, stemLength)) {
    return 0;
  }
  // The rest from the stem's end moves up by one, terminator included, to make room for "_".
  std::memmove(namePart + stemLength + 1, namePart + stemLength,
               std::strlen(namePart + stemLength) + 1);
  namePart[stemLength] = '_';
  return 1;
}

ResultCode MakeUniqueMessageName(char* path, int& number, NameTakenQuery taken) {
  const std::size_t n = std::strlen(path);
  const bool emptyNamePart = n == 0 || IsSeparator(path[n - 1]);
  if (number <= 0 && !emptyNamePart) {
    std::memcpy(path + n, kMessageExtension, sizeof kMessageExtension);
    if (!taken(path)) {
      number = 0;
      return ResultCode::kOk;
    }
  }
  for (int k = FirstNumber(number); k <= kUniqueNumberMax; ++k) {
    std::size_t at = n;
    if (!emptyNamePart) {
      path[at++] = '_';
    }
    at += WriteNumber(path + at, k);
    std::memcpy(path + at, kMessageExtension, sizeof kMessageExtension);
    if (!taken(path)) {
      number = k;
      return ResultCode::kOk;
    }
  }
  return ResultCode::kNoFreeName;
}

ResultCode MakeUniqueArchiveName(char* path, char* scratch, int& number, NameTakenQuery taken) {
  if (number <= 0 && !taken(path)) {
    number = 0;
    return ResultCode::kOk;
  }
  const std::size_t n = std::strlen(path);
  // The callers keep archive paths far shorter; a longer one gets no candidate rather than
  // overrunning the scratch buffer.
  if (n + kArchiveSuffixRoom > kScratchPathSize) {
    return ResultCode::kNoFreeName;
  }
  // The extension is the part from the last dot of the file name on; a dot in a folder (or after
  // a drive colon) never counts.
  std::size_t insertion = n;
  for (std::size_t i = n; i > 0; --i) {
    const char c = path[i - 1];
    if (IsSeparator(c) || c == ':') {
      break;
    }
    if (c == '.') {
      insertion = i - 1;
      break;
    }
  }
  std::memcpy(scratch, path, insertion);
  for (int k = FirstNumber(number); k <= kUniqueNumberMax; ++k) {
    std::size_t at = insertion;
    scratch[at++] = '_';
    at += WriteNumber(scratch + at, k);
    std::memcpy(scratch + at, path + insertion, n - insertion + 1);  // with the terminator
    if (!taken(scratch)) {
      std::memcpy(path, scratch, at + (n - insertion) + 1);
      number = k;
      return ResultCode::kOk;
    }
  }
  return ResultCode::kNoFreeName;
}

}  // namespace finvsort::folders
