// Shared helpers of the unit tests: a fresh temporary folder, whole-file reads and writes, and run
// settings whose messages are captured in a run log that the test can read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "run/run_settings.h"

namespace finvsort::test {

// A fresh, empty temporary folder, removed with everything in it by the destructor.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as a tool path text ending in a slash, ready to have a name appended.
  std::string FolderText() const;

 private:
  std::filesystem::path path_;
};

// The folder as a tool path text with backslashes for separators, ending in one.
std::string BackslashFolder(const ScopedTempDir& dir);

void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Writes a file of offset zero bytes (sparse where the system allows) followed by tail. Empty on
// success, else why the file could not be made.
std::string WriteSparseFile(const std::filesystem::path& path, std::uintmax_t offset,
                            std::string_view tail);
std::string ReadFile(const std::filesystem::path& path);

// RunSettings (large: kept on the heap) whose messages also go to a run log in a temporary folder,
// so that a test can compare the exact lines that were reported (in ISO-8859-1, LF line ends).
class CapturedSettings {
 public:
  CapturedSettings();
  run::RunSettings& settings() { return *settings_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // Everything reported so far; closes the log, so the next message opens and empties it again.
  std::string TakeLog();

 private:
  ScopedTempDir dir_;
  std::unique_ptr<run::RunSettings> settings_;
};

#ifndef _WIN32
// Limits the size of the files the process may write, for one scope: a write beyond it fails with
// EFBIG (the signal it would raise is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool valid() const { return valid_; }

 private:
  std::uintmax_t previousLimit_ = 0;
  void (*previousHandler_)(int) = nullptr;
  bool valid_ = false;
};
#endif

}  // namespace finvsort::test
