// The floor for a whole run: only the I/O that delivering every message of one batch file safely
// cannot do without, and nothing of the tool's own (no names from values, no encoding rewrite,
// no report lines). The side-by-side benchmark measures finvsort against it.
//
//   floor_split [--no-flush] [--journal] [--pipeline] [--proc-link] SOURCE OUTPUT_FOLDER
//               ARCHIVE_FOLDER
//
// It maps the source once and frames each message as finvsort does on well-formed input: the
// last XML declaration before a root start tag of one of the three kinds, through that root's end
// tag. Each message goes into an unnamed file in the output folder (O_TMPFILE), in one write
// together with its closing CR LF. Every 512 messages the group is flushed with one syncfs and
// only then named with linkat, so that no name ever shows a partial file; a name that is taken
// means the next number. Then the source is copied into an unnamed file in the archive folder,
// flushed and named, both folders' entries are flushed, and the source is removed.
//
// --no-flush leaves out every flush (the same files and names, no durability).
// --journal also appends one record per named message to a journal beside the source, as a
// record of what was delivered must be kept for a re-run after a kill; it is removed at the end.
// --pipeline does the same I/O in three threads instead of one: this thread frames and writes
// the files of a group, a flush thread runs the group's syncfs as soon as the group is complete
// (while the next one is being written), and a naming thread names the flushed groups in order.
// At most three groups are in flight, in tables made once, so the open descriptors stay bounded.
// The names, their numbers and the bytes are the same as with one thread, and so is the rule:
// a file is named only after a syncfs that began after its last write.
// --proc-link names every file through /proc/self/fd/N (AT_SYMLINK_FOLLOW), as a process without
// the privilege to link a descriptor must. Without it the first name is tried with the descriptor
// itself (AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH); when that is refused the /proc path is
// used for the rest of the run. The earlier measurements of the floor, run as root, named by the
// descriptor, so that stays the default.
//
// Prints one line: the messages written by kind, the bytes, the mode and which naming call was
// used. Exit status 0, or 1 on a failure.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

constexpr std::size_t kGroupSize = 512;     // messages flushed together, then named
constexpr std::size_t kGroupsInFlight = 3;  // with --pipeline: one staged, one flushed, one named
constexpr std::size_t kNameSize = 64;       // "<number>.xml" and the archive name fit easily

// Says what failed and why; always gives false, so that callers can return it.
bool Fail(const char* what, const char* path) {
  std::fprintf(stderr, "floor_split: %s %s: %s\n", what, path, std::strerror(errno));
  return false;
}

class Descriptor {  // move-only; -1 when closed
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

class Mapping {  // the whole source, read-only; empty when the file is empty
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != nullptr) {
      munmap(const_cast<char*>(data_), size_);
    }
  }

  bool Map(int fd, std::size_t size) {
    size_ = size;
    if (size == 0) {
      return true;
    }
    void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      return false;
    }
    data_ = static_cast<const char*>(at);
    madvise(at, size, MADV_SEQUENTIAL);
    return true;
  }

  std::string_view view() const { return {data_, size_}; }

  // Gives back the pages before position once a step of them lies behind, so that the resident
  // size stays small however large the source is.
  void ReleaseBefore(std::size_t position) {
    constexpr std::size_t kStep = std::size_t{1} << 20;
    const std::size_t end = position - position % pageSize_;
    if (end >= released_ + kStep) {
      madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
      released_ = end;
    }
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t released_ = 0;  // the pages before it are given back
  std::size_t pageSize_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
};

// What may follow a tag name: the tag goes on with attributes, ends, or closes itself.
bool EndsName(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/' || c == '?';
}

// The first "<name" at or after from whose name ends there; npos when there is none.
std::size_t FindStartTag(std::string_view text, std::string_view open, std::size_t from) {
  for (std::size_t at = text.find(open, from); at != std::string_view::npos;
       at = text.find(open, at + 1)) {
    if (at + open.size() < text.size() && EndsName(text[at + open.size()])) {
      return at;
    }
  }
  return std::string_view::npos;
}

enum class Kind { kInvoice, kFeedback, kReceiverInfo };
constexpr std::array<std::string_view, 3> kEndTags = {"</Finvoice>", "</Finvoiceack>",
                                                      "</FinvoiceReceiverInfo>"};

struct Frame {
  std::size_t start = 0;  // "<" of the message's declaration
  std::size_t end = 0;    // one past the ">" of its root's end tag
  Kind kind = Kind::kInvoice;
};

// Frames the next message at or after from; false when there is none left. One search for
// "<Finvoice" finds the roots of all three kinds, told apart by what follows it.
bool FindMessage(std::string_view text, std::size_t from, Frame& frame) {
  constexpr std::string_view kDeclaration = "<?xml";
  constexpr std::string_view kRootPrefix = "<Finvoice";
  const std::size_t declaration = FindStartTag(text, kDeclaration, from);
  if (declaration == std::string_view::npos) {
    return false;
  }
  std::size_t root = text.find(kRootPrefix, declaration);
  for (; root != std::string_view::npos; root = text.find(kRootPrefix, root + 1)) {
    const std::string_view rest = text.substr(root + kRootPrefix.size());
    if (!rest.empty() && EndsName(rest[0])) {
      frame.kind = Kind::kInvoice;
    } else if (rest.size() > 3 && rest.starts_with("ack") && EndsName(rest[3])) {
      frame.kind = Kind::kFeedback;
    } else if (rest.size() > 12 && rest.starts_with("ReceiverInfo") && EndsName(rest[12])) {
      frame.kind = Kind::kReceiverInfo;
    } else {
      continue;
    }
    break;
  }
  if (root == std::string_view::npos) {
    return false;
  }
  // The message begins at the last declaration before its root (the envelope's comes first).
  frame.start = declaration;
  const std::string_view before = text.substr(0, root);
  for (std::size_t at = FindStartTag(before, kDeclaration, declaration + 1);
       at != std::string_view::npos; at = FindStartTag(before, kDeclaration, at + 1)) {
    frame.start = at;
  }
  const std::string_view endTag = kEndTags[static_cast<std::size_t>(frame.kind)];
  const std::size_t endTagStart = text.find(endTag, root);
  if (endTagStart == std::string_view::npos) {
    return false;
  }
  frame.end = endTagStart + endTag.size();
  return true;
}

// Gives unnamed files their names. Linking by the descriptor itself needs a privilege; the /proc
// path does the same for everybody. It is tried once and, when refused, the /proc path is kept
// for the rest of the run, so that a refusal costs one call and not one per file.
class Linker {
 public:
  explicit Linker(bool byDescriptor) : byDescriptor_(byDescriptor) {}

  // Fails with EEXIST when the name is taken.
  bool Link(int fd, int folder, const char* name) {
    if (byDescriptor_) {
      if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) {
        return true;
      }
      if (errno != ENOENT && errno != EPERM) {
        return false;
      }
      byDescriptor_ = false;
    }
    std::array<char, 32> procPath{};
    std::snprintf(procPath.data(), procPath.size(), "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, procPath.data(), folder, name, AT_SYMLINK_FOLLOW) == 0;
  }

  const char* call() const {
    return byDescriptor_ ? "linkat AT_EMPTY_PATH" : "linkat /proc/self/fd AT_SYMLINK_FOLLOW";
  }

 private:
  bool byDescriptor_;
};

// Numbers the messages in framing order and names each; one owner at a time (with --pipeline the
// naming thread, which is joined before anybody else reads the count).
class Namer {
 public:
  Namer(int folder, const char* folderPath, Linker& linker, int journal)
      : folder_(folder), folderPath_(folderPath), linker_(linker), journal_(journal) {}

  bool Name(int fd) {
    std::array<char, kNameSize> name{};
    for (;;) {
      std::snprintf(name.data(), name.size(), "%lld.xml", ++number_);
      if (linker_.Link(fd, folder_, name.data())) {
        break;
      }
      if (errno != EEXIST) {
        return Fail("cannot name a message in", folderPath_);
      }
    }
    ++messages_;
    if (journal_ >= 0) {
      // What a re-run needs to pass over this message: its number and its name.
      std::array<char, kNameSize + 24> record{};
      const int length =
          std::snprintf(record.data(), record.size(), "%lld %s\n", messages_, name.data());
      if (write(journal_, record.data(), static_cast<std::size_t>(length)) != length) {
        return Fail("cannot write the journal for", folderPath_);
      }
    }
    return true;
  }

  long long messages() const { return messages_; }

 private:
  int folder_;  // borrowed
  const char* folderPath_;
  Linker& linker_;
  long long number_ = 0;    // the last number tried for a name
  long long messages_ = 0;  // messages named
  int journal_;             // borrowed; -1 when no journal is kept
};

// Writes the message and its CR LF into a new unnamed file in folder, in one call.
Descriptor WriteUnnamed(int folder, const char* folderPath, std::string_view message) {
  Descriptor file(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!file.valid()) {
    Fail("cannot create an unnamed file in", folderPath);
    return file;
  }
  std::array<iovec, 2> parts = {iovec{const_cast<char*>(message.data()), message.size()},
                                iovec{const_cast<char*>("\r\n"), 2}};
  const ssize_t written = writev(file.get(), parts.data(), 2);
  if (written != static_cast<ssize_t>(message.size() + 2)) {
    Fail("cannot write a message in", folderPath);
    file.Reset();
  }
  return file;
}

// The one-thread delivery: write a group, flush it, name it, then the next.
class Delivery {
 public:
  Delivery(bool flush, int output, const char* outputPath, Namer& namer)
      : flush_(flush), output_(output), outputPath_(outputPath), namer_(namer) {}

  // Names the group when it is full.
  bool Write(std::string_view message) {
    Descriptor file = WriteUnnamed(output_, outputPath_, message);
    if (!file.valid()) {
      return false;
    }
    group_[groupCount_++] = std::move(file);
    return groupCount_ < kGroupSize || NameGroup();
  }

  // Flushes the files of the group at once, then gives each its name.
  bool NameGroup() {
    if (groupCount_ == 0) {
      return true;
    }
    if (flush_ && syncfs(group_[0].get()) != 0) {
      return Fail("cannot flush the files in", outputPath_);
    }
    for (std::size_t i = 0; i < groupCount_; ++i) {
      if (!namer_.Name(group_[i].get())) {
        return false;
      }
      group_[i].Reset();
    }
    groupCount_ = 0;
    return true;
  }

 private:
  bool flush_;
  int output_;  // borrowed
  const char* outputPath_;
  Namer& namer_;
  std::array<Descriptor, kGroupSize> group_;
  std::size_t groupCount_ = 0;
};

// The same delivery in three stages. The calling thread stages (creates and writes) the files of
// a group; the flush thread runs one syncfs for each group once it is fully staged; the naming
// thread names the flushed groups in the order they were staged. A group's table passes from
// stage to stage by its state, changed under the mutex, so whoever holds a table in its state
// is the only one touching it, and the mutex orders the last write before the syncfs that lets
// it be named. The tables are reused round-robin: group n uses table n % kGroupsInFlight, and the
// stager waits for it to be named and emptied, which bounds memory and descriptors.
class Pipeline {
 public:
  Pipeline(bool flush, int output, const char* outputPath, Namer& namer)
      : flush_(flush), output_(output), outputPath_(outputPath), namer_(namer) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // On an early return the stages are told to stop and joined before the tables go; files that
  // were never named vanish with their descriptors.
  ~Pipeline() {
    {
      const std::lock_guard lock(mutex_);
      failed_ = true;
    }
    NotifyAll();
    Join();
  }

  bool Start() {
    try {
      flusher_ = std::thread([this] { Flush(); });
      naming_ = std::thread([this] { NameGroups(); });
    } catch (const std::system_error&) {
      return Fail("cannot start the threads for", outputPath_);
    }
    return true;
  }

  bool Write(std::string_view message) {
    Group& group = groups_[staging_ % kGroupsInFlight];
    if (filling_ == 0) {
      // The table is still the one of group staging_ - kGroupsInFlight until that is named.
      std::unique_lock lock(mutex_);
      freed_.wait(lock, [&] { return failed_ || group.state == State::kFree; });
      if (failed_) {
        return false;
      }
    }
    Descriptor file = WriteUnnamed(output_, outputPath_, message);
    if (!file.valid()) {
      return Stop();
    }
    group.files[filling_++] = std::move(file);
    if (filling_ == kGroupSize) {
      HandOver(group, false);
    }
    return true;
  }

  // Hands over the last group, which may be short, and waits for every group to be named.
  bool Finish() {
    HandOver(groups_[staging_ % kGroupsInFlight], true);
    Join();
    const std::lock_guard lock(mutex_);
    return !failed_;
  }

 private:
  enum class State { kFree, kStaged, kFlushed };
  struct Group {
    std::array<Descriptor, kGroupSize> files;
    std::size_t count = 0;       // set when staged
    State state = State::kFree;  // kFree while empty or being staged
  };

  void HandOver(Group& group, bool last) {
    {
      const std::lock_guard lock(mutex_);
      if (filling_ > 0) {
        group.count = filling_;
        group.state = State::kStaged;
        ++staging_;
        filling_ = 0;
      }
      if (last) {
        groupsStaged_ = staging_;
        ended_ = true;
      }
    }
    NotifyAll();
  }

  // Waits for group number to reach state; false when the run failed or no such group will come.
  bool Await(std::condition_variable& changed, std::size_t number, State state) {
    Group& group = groups_[number % kGroupsInFlight];
    std::unique_lock lock(mutex_);
    changed.wait(lock, [&] {
      return failed_ || group.state == state || (ended_ && number == groupsStaged_);
    });
    return !failed_ && group.state == state;
  }

  void Flush() {
    for (std::size_t number = 0; Await(staged_, number, State::kStaged); ++number) {
      // Any descriptor on the file system will do; the folder's is not handed from stage to stage.
      if (flush_ && syncfs(output_) != 0) {
        Fail("cannot flush the files in", outputPath_);
        Stop();
        return;
      }
      {
        const std::lock_guard lock(mutex_);
        groups_[number % kGroupsInFlight].state = State::kFlushed;
      }
      flushed_.notify_one();
    }
  }

  void NameGroups() {
    for (std::size_t number = 0; Await(flushed_, number, State::kFlushed); ++number) {
      Group& group = groups_[number % kGroupsInFlight];
      for (std::size_t i = 0; i < group.count; ++i) {
        if (!namer_.Name(group.files[i].get())) {
          Stop();
          return;
        }
        group.files[i].Reset();
      }
      {
        const std::lock_guard lock(mutex_);
        group.state = State::kFree;
      }
      freed_.notify_one();
    }
  }

  // Tells every stage to give up; always gives false, so that callers can return it.
  bool Stop() {
    {
      const std::lock_guard lock(mutex_);
      failed_ = true;
    }
    NotifyAll();
    return false;
  }

  void NotifyAll() {
    staged_.notify_all();
    flushed_.notify_all();
    freed_.notify_all();
  }

  void Join() {
    if (flusher_.joinable()) {
      flusher_.join();
    }
    if (naming_.joinable()) {
      naming_.join();
    }
  }

  bool flush_;
  int output_;  // borrowed
  const char* outputPath_;
  Namer& namer_;  // the naming thread's alone until it is joined
  std::array<Group, kGroupsInFlight> groups_;
  std::size_t staging_ = 0;  // the number of the group being staged; the stager's own
  std::size_t filling_ = 0;  // the files of that group so far; the stager's own

  std::mutex mutex_;                 // guards the groups' states and what follows
  std::condition_variable staged_;   // a group is staged, or the run ended or failed
  std::condition_variable flushed_;  // a group is flushed, or the run failed
  std::condition_variable freed_;    // a table is free again, or the run failed
  std::size_t groupsStaged_ = 0;     // all of them, once ended_
  bool ended_ = false;
  bool failed_ = false;

  std::thread flusher_;
  std::thread naming_;
};

// Flushes a folder's entries, so that the names last as long as their data.
bool FlushFolder(int folder, const char* path, bool flush) {
  return !flush || fsync(folder) == 0 || Fail("cannot flush the folder", path);
}

// Copies the source into an unnamed file in the archive folder, flushes it and names it after the
// source's own name, numbered when taken; then flushes the folder's entries.
bool Archive(int source, std::size_t size, const char* sourcePath, const char* archivePath,
             bool flush, Linker& linker) {
  Descriptor folder(open(archivePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    return Fail("cannot open the folder", archivePath);
  }
  Descriptor copy(openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!copy.valid()) {
    return Fail("cannot create an unnamed file in", archivePath);
  }
  // Copied by the kernel, from the source's descriptor, so that the mapping's pages can go.
  for (std::size_t done = 0; done < size;) {
    const ssize_t copied = copy_file_range(source, nullptr, copy.get(), nullptr, size - done, 0);
    if (copied <= 0) {
      return Fail("cannot write the archive copy in", archivePath);
    }
    done += static_cast<std::size_t>(copied);
  }
  if (flush && fsync(copy.get()) != 0) {
    return Fail("cannot flush the archive copy in", archivePath);
  }
  const char* slash = std::strrchr(sourcePath, '/');
  const char* baseName = slash == nullptr ? sourcePath : slash + 1;
  std::array<char, 512> name{};
  std::snprintf(name.data(), name.size(), "%s", baseName);
  for (int number = 1; !linker.Link(copy.get(), folder.get(), name.data()); ++number) {
    if (errno != EEXIST) {
      return Fail("cannot name the archive copy in", archivePath);
    }
    std::snprintf(name.data(), name.size(), "%s_%d", baseName, number);
  }
  return FlushFolder(folder.get(), archivePath, flush);
}

// A group keeps kGroupSize files open at once, the pipeline kGroupsInFlight groups.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

struct Options {
  bool flush = true;
  bool journal = false;
  bool pipeline = false;
  bool linkByDescriptor = true;
  const char* source = nullptr;
  const char* output = nullptr;
  const char* archive = nullptr;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--no-flush") {
      options.flush = false;
    } else if (word == "--journal") {
      options.journal = true;
    } else if (word == "--pipeline") {
      options.pipeline = true;
    } else if (word == "--proc-link") {
      options.linkByDescriptor = false;
    } else if (positional == 0) {
      options.source = argv[i];
      ++positional;
    } else if (positional == 1) {
      options.output = argv[i];
      ++positional;
    } else if (positional == 2) {
      options.archive = argv[i];
      ++positional;
    } else {
      return false;
    }
  }
  return positional == 3;
}

bool Run(const Options& options) {
  RaiseOpenFileLimit();
  Descriptor source(open(options.source, O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!source.valid() || fstat(source.get(), &status) != 0) {
    return Fail("cannot open", options.source);
  }
  Mapping mapping;
  if (!mapping.Map(source.get(), static_cast<std::size_t>(status.st_size))) {
    return Fail("cannot map", options.source);
  }
  const std::string_view text = mapping.view();

  std::array<char, 4096> journalPath{};
  Descriptor journal;
  if (options.journal) {
    std::snprintf(journalPath.data(), journalPath.size(), "%s.floor-journal", options.source);
    journal = Descriptor(open(journalPath.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!journal.valid()) {
      return Fail("cannot create", journalPath.data());
    }
  }
  const Descriptor output(open(options.output, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!output.valid()) {
    return Fail("cannot open the folder", options.output);
  }
  Linker linker(options.linkByDescriptor);
  Namer namer(output.get(), options.output, linker, journal.get());

  std::array<long long, 3> byKind{};
  long long bytes = 0;
  // Frames every message and hands each to write; false as soon as one fails.
  const auto deliver = [&](auto&& write) {
    Frame frame;
    for (std::size_t from = 0; FindMessage(text, from, frame); from = frame.end) {
      if (!write(text.substr(frame.start, frame.end - frame.start))) {
        return false;
      }
      mapping.ReleaseBefore(frame.end);
      ++byKind[static_cast<std::size_t>(frame.kind)];
      bytes += static_cast<long long>(frame.end - frame.start + 2);
    }
    return true;
  };
  if (options.pipeline) {
    Pipeline pipeline(options.flush, output.get(), options.output, namer);
    if (!pipeline.Start() ||
        !deliver([&](std::string_view message) { return pipeline.Write(message); }) ||
        !pipeline.Finish()) {
      return false;
    }
  } else {
    Delivery delivery(options.flush, output.get(), options.output, namer);
    if (!deliver([&](std::string_view message) { return delivery.Write(message); }) ||
        !delivery.NameGroup()) {
      return false;
    }
  }
  // From here on this thread alone: the pipeline's threads are joined.
  if (namer.messages() > 0) {
    if (!Archive(source.get(), text.size(), options.source, options.archive, options.flush,
                 linker) ||
        !FlushFolder(output.get(), options.output, options.flush)) {
      return false;
    }
    if (unlink(options.source) != 0) {
      return Fail("cannot remove", options.source);
    }
  }
  if (journal.valid()) {
    journal.Reset();
    unlink(journalPath.data());
  }
  std::printf(
      "%lld messages (%lld Finvoice, %lld Finvoiceack, %lld FinvoiceReceiverInfo), %lld "
      "bytes; %s, named with %s\n",
      namer.messages(), byKind[0], byKind[1], byKind[2], bytes,
      options.pipeline ? "pipeline" : "one thread", linker.call());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: floor_split [--no-flush] [--journal] [--pipeline] [--proc-link] SOURCE "
                 "OUTPUT_FOLDER ARCHIVE_FOLDER\n");
    return 1;
  }
  return Run(options) ? 0 : 1;
}
