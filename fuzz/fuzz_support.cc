// What the fuzz targets share.
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

namespace finvsort::fuzz {
namespace {

// Removes the scratch folder when the process ends normally (libFuzzer's time limit included).
struct Scratch {
  Scratch() {
    std::filesystem::path base = "/dev/shm";
    std::error_code failed;
    if (!std::filesystem::is_directory(base, failed)) {
      base = std::filesystem::temp_directory_path();
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate =
          base / ("finvsort-fuzz-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, failed)) {
        path = candidate;
        return;
      }
    }
    std::fputs("cannot create a scratch folder\n", stderr);
    std::abort();
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

std::string FuzzInput::TakeText(std::size_t maxLength) {
  const std::size_t length = TakeByte() % (maxLength + 1);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(TakeByte());
    if (c == '\0') {
      break;
    }
    text += c;
  }
  return text;
}

const std::filesystem::path& ScratchFolder() {
  static const Scratch scratch;
  return scratch.path;
}

std::string FolderText(const std::filesystem::path& folder) {
  return folder.generic_string() + "/";
}

std::unique_ptr<run::RunContext> NewRun() {
  auto run = std::make_unique<run::RunContext>();
  ReadyReporter(run->reporter);
  // Each run of a process has a lock of its own, since two may live side by side.
  static int runs = 0;
  TakeScratchLock(run->lock, "~finvsort-lock-" + std::to_string(++runs));
  return run;
}

void ReadyReporter(report::Reporter& reporter) {
  // Reports would cost more than the code under test; the checks look at results, not text.
  static const bool silenced = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)silenced;
  // With the log already open, no report opens the log path that the input may have set.
  const std::string log = FolderText(ScratchFolder()) + "Log.txt";
  reporter.UseLog(log.c_str());
  reporter.ShowName("fuzz", false);
  Check(reporter.LogIsOpen(), "the scratch log cannot be created");
}

void TakeScratchLock(platform::FolderLock& lock, const std::string& name) {
  // The delivery names nothing without the run's lock.
  const std::string path = FolderText(ScratchFolder()) + name;
  int osError = 0;
  Check(lock.Acquire(path.c_str(), &osError) == platform::LockOutcome::kHeld,
        "the scratch lock cannot be taken");
}

std::string OpenAsSourceFile(std::string_view bytes, platform::InputFile& file) {
  std::string path = FolderText(ScratchFolder()) + "source.txt";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Check(static_cast<bool>(out), "the scratch source file cannot be written");
  }
  int osError = 0;
  Check(file.Open(path.c_str(), &osError), "the scratch source file cannot be opened");
  return path;
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

ReferenceValue ReferenceReadPathValue(std::string_view source, std::string_view path, Position from,
                                      Position to, int capacity) {
  ReferenceValue value;
  if (path.empty()) {
    return value;
  }
  for (;;) {
    const std::size_t end = path.find_first_of("/\\");
    const std::string_view segment = path.substr(0, end);
    if (segment.empty() || segment.size() > 100) {
      return value;
    }
    const test::ReferenceScan start = test::ReferenceFindTag(source, segment, from, to);
    if (start.result != ResultCode::kOk || start.found.tagStart < 0 ||
        start.found.selfClosing == 1) {
      value.result = start.result;
      return value;
    }
    from = start.found.tagEnd + 1;
    std::string endName(1, '/');  // (built so, not by operator+, which GCC 12 warns of wrongly)
    endName.append(segment);
    const test::ReferenceScan stop = test::ReferenceFindTag(source, endName, from, to);
    if (stop.result != ResultCode::kOk || stop.found.tagStart < 0) {
      value.result = stop.result;
      return value;
    }
    to = stop.found.tagStart - 1;
    // A single separator at the end of the path ends the walk as the end of the path does.
    if (end == std::string_view::npos || end + 1 == path.size()) {
      break;
    }
    path.remove_prefix(end + 1);
  }
  const Position last = std::min<Position>(to, static_cast<Position>(source.size()) - 1);
  if (from <= last) {
    value.value = WithoutLineEnds(
        source.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(last - from + 1)));
  }
  if (value.value.size() > static_cast<std::size_t>(capacity)) {
    value.value.resize(static_cast<std::size_t>(capacity));
  }
  return value;
}

std::string WithoutLineEnds(std::string_view bytes) {
  std::string kept;
  kept.reserve(bytes.size());
  for (const char c : bytes) {
    if (c != '\r' && c != '\n') {
      kept += c;
    }
  }
  return kept;
}

}  // namespace finvsort::fuzz
