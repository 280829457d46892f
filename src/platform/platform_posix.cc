// The platform layer on POSIX systems: files, folders, the emulated Windows folder listing and the
// console, each a thin wrapper of the system calls that translates paths and keeps errno.
//
// Design note: the tool's paths may separate folders with backslashes. Each call copies its path
// into a fixed buffer on the stack with every backslash turned into a slash, so the caller's text
// never changes and nothing is allocated. The listing reads its folder once, keeps the matching
// names in one buffer and sorts them as NTFS lists them, so that both builds handle the files of a
// folder in the same order.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/wildcard.h"

namespace finvsort::platform {
namespace {

constexpr std::size_t kLocalPathCapacity = 4096;  // PATH_MAX on Linux, terminator included
constexpr std::size_t kMaxTransfer = 1 << 30;     // one read or write call; far below SSIZE_MAX

void SetError(int* osError, int value) {
  if (osError != nullptr) {
    *osError = value;
  }
}

// Copies the tool's path into local with backslashes turned into slashes. false, with
// ENAMETOOLONG, when it does not fit.
bool ToLocalPath(const char* path, char (&local)[kLocalPathCapacity], int* osError) {
  std::size_t i = 0;
  for (; path[i] != '\0'; ++i) {
    if (i + 1 >= kLocalPathCapacity) {
      SetError(osError, ENAMETOOLONG);
      return false;
    }
    local[i] = path[i] == '\\' ? '/' : path[i];
  }
  local[i] = '\0';
  return true;
}

int ToDescriptor(std::intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

PathKind StatPath(const char* path, int* osError, FilePosition* size) {
  if (size != nullptr) {
    *size = 0;
  }
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return PathKind::kMissing;
  }
  struct stat status {};
  if (stat(local, &status) != 0) {
    SetError(osError, errno);
    return PathKind::kMissing;
  }
  if (S_ISDIR(status.st_mode)) {
    return PathKind::kFolder;
  }
  if (size != nullptr) {
    *size = static_cast<FilePosition>(status.st_size);
  }
  return PathKind::kFile;
}

bool MakeFolder(const char* path, int* osError) {
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  if (mkdir(local, 0777) != 0) {
    SetError(osError, errno);
    return false;
  }
  return true;
}

bool RemoveFile(const char* path, int* osError) {
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  if (unlink(local) != 0) {
    SetError(osError, errno);
    return false;
  }
  return true;
}

// The tool never calls setlocale, so the C locale's English texts are the ones given.
const char* ErrorText(int osError) {
  return std::strerror(osError);
}

bool IsAlreadyExists(int osError) {
  return osError == EEXIST;
}

// ---- InputFile ----

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  Close();
}

bool InputFile::Open(const char* path, int* osError) {
  Close();
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  const int descriptor = open(local, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    SetError(osError, errno);
    return false;
  }
  handle_ = descriptor;
  return true;
}

bool InputFile::Seek(FilePosition position, int* osError) {
  if (position < 0 || static_cast<FilePosition>(static_cast<off_t>(position)) != position) {
    SetError(osError, EINVAL);
    return false;
  }
  if (lseek(ToDescriptor(handle_), static_cast<off_t>(position), SEEK_SET) < 0) {
    SetError(osError, errno);
    return false;
  }
  return true;
}

std::ptrdiff_t InputFile::Read(void* data, std::size_t size, int* osError) {
  const std::size_t wanted = std::min(size, kMaxTransfer);
  for (;;) {
    const ssize_t count = read(ToDescriptor(handle_), data, wanted);
    if (count >= 0) {
      return static_cast<std::ptrdiff_t>(count);
    }
    if (errno != EINTR) {
      SetError(osError, errno);
      return -1;
    }
  }
}

void InputFile::Close() {
  if (handle_ >= 0) {
    const int descriptor = ToDescriptor(handle_);
    handle_ = -1;
    (void)close(descriptor);
  }
}

// ---- OutputFile ----

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    int ignored = 0;
    (void)Close(&ignored);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() {
  int ignored = 0;
  (void)Close(&ignored);
}

// The content mode changes nothing here: a POSIX line end is the line feed itself.
bool OutputFile::Create(const char* path, CreateMode createMode, ContentMode /*contentMode*/,
                        int* osError) {
  int ignored = 0;
  (void)Close(&ignored);
  char local[kLocalPathCapacity];
  if (!ToLocalPath(path, local, osError)) {
    return false;
  }
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (createMode == CreateMode::kNew ? O_EXCL : O_TRUNC);
  const int descriptor = open(local, flags, 0666);
  if (descriptor < 0) {
    SetError(osError, errno);
    return false;
  }
  handle_ = descriptor;
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size, int* osError) {
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t count = write(ToDescriptor(handle_), next, std::min(left, kMaxTransfer));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      SetError(osError, errno);
      return false;
    }
    if (count == 0) {  // no progress and no error: give up rather than spin
      SetError(osError, EIO);
      return false;
    }
    next += count;
    left -= static_cast<std::size_t>(count);
  }
  return true;
}

bool OutputFile::Sync(int* osError) {
  if (fsync(ToDescriptor(handle_)) != 0) {
    SetError(osError, errno);
    return false;
  }
  return true;
}

bool OutputFile::Close(int* osError) {
  if (handle_ < 0) {
    return true;
  }
  // Marked closed first: after a failed close() the descriptor is gone all the same.
  const int descriptor = ToDescriptor(handle_);
  handle_ = -1;
  if (close(descriptor) != 0) {
    SetError(osError, errno);
    return false;
  }
  return true;
}

// ---- FolderListing ----

struct FolderListing::State {
  std::string names;                   // the matching names, each ended by a NUL
  std::vector<std::size_t> offsets;    // where each name begins in names, in listing order
  std::size_t next = 0;                // index into offsets of the next name to yield
  std::size_t folderLength = 0;        // bytes of the folder text at the start of path
  char path[kLocalPathCapacity] = {};  // the folder text (local form), then the current name
};

namespace {

// Closes the folder stream on every path out of FolderListing::Open.
class FolderStream {
 public:
  explicit FolderStream(const char* path) : stream_(opendir(path)) {}
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;
  ~FolderStream() {
    if (stream_ != nullptr) {
      (void)closedir(stream_);
    }
  }
  DIR* get() const { return stream_; }

 private:
  DIR* stream_;
};

}  // namespace

FolderListing::FolderListing() = default;

FolderListing::~FolderListing() {
  Close();
}

bool FolderListing::Open(const char* pathWithPattern) {
  Close();
  const char* patternStart = pathWithPattern;  // just after the last separator
  for (const char* c = pathWithPattern; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') {
      patternStart = c + 1;
    }
  }
  const std::string_view pattern(patternStart);
  const std::size_t folderLength = static_cast<std::size_t>(patternStart - pathWithPattern);
  if (folderLength >= kLocalPathCapacity) {
    return false;
  }

  auto* state = new State;
  for (std::size_t i = 0; i < folderLength; ++i) {
    state->path[i] = pathWithPattern[i] == '\\' ? '/' : pathWithPattern[i];
  }
  state->path[folderLength] = '\0';
  state->folderLength = folderLength;
  state_ = state;

  {
    FolderStream folder(folderLength == 0 ? "." : state->path);
    if (folder.get() == nullptr) {
      Close();
      return false;
    }
    // A read error part way ends the reading; the names read so far are still listed.
    while (const dirent* item = readdir(folder.get())) {
      const std::string_view name(item->d_name);
      if (name.size() >= ListingEntry::kNameCapacity || name.find('\\') != std::string_view::npos ||
          !MatchWildcard(pattern, name)) {
        continue;
      }
      state->offsets.push_back(state->names.size());
      state->names.append(name);
      state->names.push_back('\0');
    }
  }

  const char* base = state->names.data();
  auto nameAt = [base](std::size_t offset) { return std::string_view(base + offset); };
  std::sort(state->offsets.begin(), state->offsets.end(), [&](std::size_t a, std::size_t b) {
    return CompareNamesAsListed(nameAt(a), nameAt(b)) < 0;
  });
  // A folder changed while it is read may give a name twice; it is yielded once.
  state->offsets.erase(
      std::unique(state->offsets.begin(), state->offsets.end(),
                  [&](std::size_t a, std::size_t b) { return nameAt(a) == nameAt(b); }),
      state->offsets.end());
  if (state->offsets.empty()) {
    Close();
    return false;
  }
  return true;
}

bool FolderListing::Next(ListingEntry& entry) {
  if (state_ == nullptr) {
    return false;
  }
  State& state = *state_;
  while (state.next < state.offsets.size()) {
    const char* name = state.names.data() + state.offsets[state.next++];
    const std::size_t nameLength = std::strlen(name);
    if (state.folderLength + nameLength >= kLocalPathCapacity) {
      continue;
    }
    std::memcpy(state.path + state.folderLength, name, nameLength + 1);
    struct stat status {};
    if (stat(state.path, &status) != 0) {
      continue;  // removed since the folder was read
    }
    std::memcpy(entry.name, name, nameLength + 1);
    entry.isFolder = S_ISDIR(status.st_mode);
    entry.size = entry.isFolder ? 0 : static_cast<FilePosition>(status.st_size);
    return true;
  }
  return false;
}

void FolderListing::Close() {
  delete state_;
  state_ = nullptr;
}

// ---- Console ----

namespace {

// True when the codeset of the user's locale is UTF-8, asked without touching the global locale.
bool LocaleUsesUtf8() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    return false;
  }
  const char* codeset = nl_langinfo_l(CODESET, locale);
  // "UTF-8" from glibc; other C libraries may spell it "utf8".
  const bool utf8 = codeset != nullptr &&
                    (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf-8") == 0 ||
                     std::strcmp(codeset, "UTF8") == 0 || std::strcmp(codeset, "utf8") == 0);
  freelocale(locale);
  return utf8;
}

// The UTF-8 form of one of the six code page 850 letters of the message texts, or null.
const char* Utf8ForCodePage850(unsigned char byte) {
  switch (byte) {
  case 0x86:
    return "\xC3\xA5";  // a-ring
  case 0x84:
    return "\xC3\xA4";  // a-umlaut
  case 0x94:
    return "\xC3\xB6";  // o-umlaut
  case 0x8F:
    return "\xC3\x85";  // A-ring
  case 0x8E:
    return "\xC3\x84";  // A-umlaut
  case 0x99:
    return "\xC3\x96";  // O-umlaut
  default:
    return nullptr;
  }
}

}  // namespace

void WriteConsole(const char* data, std::size_t size) {
  // Decided once: a file or pipe gets the bytes exactly as given, only a UTF-8 terminal the
  // letters in a form it can show.
  static const bool kShowAsUtf8 = isatty(STDOUT_FILENO) == 1 && LocaleUsesUtf8();
  if (!kShowAsUtf8) {
    (void)std::fwrite(data, 1, size, stdout);
    return;
  }
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char* utf8 = Utf8ForCodePage850(static_cast<unsigned char>(data[i]));
    if (utf8 != nullptr) {
      (void)std::fwrite(data + runStart, 1, i - runStart, stdout);
      (void)std::fwrite(utf8, 1, 2, stdout);
      runStart = i + 1;
    }
  }
  (void)std::fwrite(data + runStart, 1, size - runStart, stdout);
}

void FlushConsole() {
  (void)std::fflush(stdout);
}

namespace {

// The terminal, opened directly, in the mode it had before; both restored on every path out.
class RawTerminal {
 public:
  RawTerminal() : descriptor_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (descriptor_ >= 0 && tcgetattr(descriptor_, &saved_) == 0) {
      haveSaved_ = true;
    }
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() {
    if (haveSaved_) {
      (void)tcsetattr(descriptor_, TCSANOW, &saved_);
    }
    if (descriptor_ >= 0) {
      (void)close(descriptor_);
    }
  }

  bool usable() const { return haveSaved_; }

  // Non-canonical input without echo; Ctrl+C still interrupts. minBytes and tenths are VMIN and
  // VTIME: (1, 0) waits for a byte, (0, 1) gives up after a tenth of a second.
  bool SetRead(unsigned char minBytes, unsigned char tenths) {
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = minBytes;
    raw.c_cc[VTIME] = tenths;
    return tcsetattr(descriptor_, TCSANOW, &raw) == 0;
  }

  // One byte, or -1 at a timeout, end of input or error.
  int ReadByte() const {
    unsigned char byte = 0;
    for (;;) {
      const ssize_t count = read(descriptor_, &byte, 1);
      if (count == 1) {
        return byte;
      }
      if (count < 0 && errno == EINTR) {
        continue;
      }
      return -1;
    }
  }

  void DiscardInput() const { (void)tcflush(descriptor_, TCIFLUSH); }

 private:
  int descriptor_;
  termios saved_{};
  bool haveSaved_ = false;
};

}  // namespace

void WaitForKey() {
  FlushConsole();
  RawTerminal terminal;
  if (!terminal.usable() || !terminal.SetRead(1, 0)) {
    return;
  }
  constexpr int kEscape = 0x1B;
  if (terminal.ReadByte() == kEscape && terminal.SetRead(0, 1)) {
    // A function or arrow key arrives as ESC '[' or ESC 'O', then parameter bytes up to a final
    // byte in 0x40..0x7E; it is taken whole so that it counts as one key.
    const int introducer = terminal.ReadByte();
    if (introducer == '[' || introducer == 'O') {
      constexpr int kMaxSequence = 32;  // stops a stream of odd bytes from holding the wait
      for (int i = 0; i < kMaxSequence; ++i) {
        const int byte = terminal.ReadByte();
        if (byte < 0 || (byte >= 0x40 && byte <= 0x7E)) {
          break;
        }
      }
    }
  }
  terminal.DiscardInput();
}

}  // namespace finvsort::platform
