// The Windows folder listing emulated on POSIX: the folder is read once, the names that match the
// pattern are kept in one buffer and sorted as NTFS lists them, so that both builds handle the
// files of a folder in the same order; each entry is asked about only when it is yielded, so an
// entry removed meanwhile is passed over. Only folders and regular files are yielded: a FIFO,
// socket or device has nothing to split and opening one could wait for ever. Names the tool owns
// (kReservedNamePrefix) are yielded only to a pattern that itself starts with the prefix: the
// tool's own search for its leftovers. The folder is opened through the checked walk
// (platform_posix_walk.cc), so no link of another account leads a listing elsewhere, and each
// entry is asked about relative to the folder that was read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_posix_support.h"
#include "platform/wildcard.h"

namespace finvsort::platform {

using posix::kLocalPathCapacity;

struct FolderListing::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (folder >= 0) {
      (void)close(folder);
    }
  }
  std::string names;                 // the matching names, each ended by a NUL
  std::vector<std::size_t> offsets;  // where each name begins in names, in listing order
  std::size_t next = 0;              // index into offsets of the next name to yield
  int folder = -1;                   // the folder listed, each entry asked about relative to it
};

void FolderListing::StateDeleter::operator()(State* state) const noexcept {
  delete state;
}

namespace {

// Reads the folder of a descriptor of its own (a duplicate, which closedir closes), closed on every
// path out of FolderListing::Open.
class FolderStream {
 public:
  explicit FolderStream(int folder) {
    const int duplicate = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    stream_ = duplicate < 0 ? nullptr : fdopendir(duplicate);
    if (duplicate >= 0 && stream_ == nullptr) {
      (void)close(duplicate);
    }
  }
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;
  ~FolderStream() {
    if (stream_ != nullptr) {
      (void)closedir(stream_);
    }
  }
  DIR* get() const { return stream_; }

 private:
  DIR* stream_ = nullptr;
};

}  // namespace

bool FolderListing::Open(const char* pathWithPattern) {
  Close();
  const char* patternStart = PatternStart(pathWithPattern);
  const std::string_view pattern(patternStart);
  const std::size_t folderLength = static_cast<std::size_t>(patternStart - pathWithPattern);
  if (folderLength >= kLocalPathCapacity) {
    return false;
  }

  state_.reset(new State);
  State* state = state_.get();
  char folderText[kLocalPathCapacity];
  for (std::size_t i = 0; i < folderLength; ++i) {
    folderText[i] = pathWithPattern[i] == '\\' ? '/' : pathWithPattern[i];
  }
  folderText[folderLength] = '\0';
  if (folderLength == 0) {
    folderText[0] = '.';
    folderText[1] = '\0';
  }
  bool foreign = false;
  int ignored = 0;
  state->folder = posix::OpenChecked(AT_FDCWD, folderText, O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0,
                                     &foreign, &ignored);
  if (state->folder < 0) {
    Close();
    return false;
  }

  const bool ownFiles = HasReservedPrefix(patternStart);
  {
    FolderStream folder(state->folder);
    if (folder.get() == nullptr) {
      Close();
      return false;
    }
    // A read error part way ends the reading; the names read so far are still listed.
    while (const dirent* item = readdir(folder.get())) {
      const std::string_view name(item->d_name);
      if (name.size() >= ListingEntry::kNameCapacity || name.find('\\') != std::string_view::npos ||
          (!ownFiles && HasReservedPrefix(item->d_name)) || !MatchWildcard(pattern, name)) {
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
    struct stat status {};
    if (fstatat(state.folder, name, &status, 0) != 0) {
      continue;  // removed since the folder was read
    }
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
      continue;  // a FIFO, socket or device
    }
    std::memcpy(entry.name, name, nameLength + 1);
    entry.isFolder = S_ISDIR(status.st_mode);
    entry.size = entry.isFolder ? 0 : static_cast<FilePosition>(status.st_size);
    return true;
  }
  return false;
}

}  // namespace finvsort::platform
