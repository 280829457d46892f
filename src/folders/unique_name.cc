// Safe and free file names. A name is free when the file status query on it fails, whatever the
// reason; the caller creates the file right after, so any real trouble shows there.
#include "folders/unique_name.h"

#include <cstring>

#include "core/limits.h"
#include "core/text_rules.h"
#include "platform/platform.h"

namespace finvsort::folders {
namespace {

constexpr char kMessageExtension[] = ".xml";
// "_", six digits and the terminating zero: what a number adds to an archive name at most.
constexpr std::size_t kArchiveSuffixRoom = 1 + 6 + 1;
// "_", six digits, the extension and the terminating zero: what a message name adds at most.
constexpr std::size_t kMessageSuffixRoom = 1 + 6 + sizeof kMessageExtension;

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

ResultCode MakeUniqueMessageName(PathBuilder& path, int& number, NameTakenQuery taken) {
  const std::size_t n = path.size();
  const bool emptyNamePart = n == 0 || IsSeparator(path.c_str()[n - 1]);
  // A path too long for the longest candidate gets none rather than a cut one.
  if (n + kMessageSuffixRoom > PathBuilder::kCapacity) {
    return ResultCode::kNoFreeName;
  }
  if (number <= 0 && !emptyNamePart) {
    (void)path.Append(kMessageExtension);
    if (!taken(path.c_str())) {
      number = 0;
      return ResultCode::kOk;
    }
  }
  for (int k = FirstNumber(number); k <= kUniqueNumberMax; ++k) {
    char suffix[kMessageSuffixRoom];
    std::size_t at = 0;
    if (!emptyNamePart) {
      suffix[at++] = '_';
    }
    at += WriteNumber(suffix + at, k);
    std::memcpy(suffix + at, kMessageExtension, sizeof kMessageExtension);
    path.Truncate(n);
    (void)path.Append(suffix);
    if (!taken(path.c_str())) {
      number = k;
      return ResultCode::kOk;
    }
  }
  return ResultCode::kNoFreeName;
}

ResultCode MakeUniqueArchiveName(PathBuilder& path, int& number, NameTakenQuery taken) {
  if (number <= 0 && !taken(path.c_str())) {
    number = 0;
    return ResultCode::kOk;
  }
  const std::size_t n = path.size();
  // The callers keep archive paths far shorter; a longer one gets no candidate rather than a cut
  // one.
  if (n + kArchiveSuffixRoom > kScratchPathSize) {
    return ResultCode::kNoFreeName;
  }
  // The extension is the part from the last dot of the file name on; a dot in a folder (or after
  // a drive colon) never counts.
  const char* text = path.c_str();
  std::size_t insertion = n;
  for (std::size_t i = n; i > 0; --i) {
    const char c = text[i - 1];
    if (IsSeparator(c) || c == ':') {
      break;
    }
    if (c == '.') {
      insertion = i - 1;
      break;
    }
  }
  for (int k = FirstNumber(number); k <= kUniqueNumberMax; ++k) {
    PathBuilder candidate(text, insertion);
    char suffix[kArchiveSuffixRoom];
    suffix[0] = '_';
    suffix[1 + WriteNumber(suffix + 1, k)] = '\0';
    (void)candidate.Append(suffix);
    (void)candidate.Append(text + insertion, n - insertion);
    if (!taken(candidate.c_str())) {
      path = candidate;
      number = k;
      return ResultCode::kOk;
    }
  }
  return ResultCode::kNoFreeName;
}

}  // namespace finvsort::folders
