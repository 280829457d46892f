// Shared helpers of the unit tests.
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace finvsort::test {

ScopedTempDir::ScopedTempDir() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() /
        ("finvsort_test_" + std::to_string(stamp) + "_" + std::to_string(counter++));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScopedTempDir::FolderText() const {
  return path_.generic_string() + "/";
}

std::string BackslashFolder(const ScopedTempDir& dir) {
  std::string text = dir.FolderText();
  for (char& c : text) {
    if (c == '/') {
      c = '\\';
    }
  }
  return text;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string WriteSparseFile(const std::filesystem::path& path, std::uintmax_t offset,
                            std::string_view tail) {
  WriteFile(path, "");
  std::error_code failed;
  std::filesystem::resize_file(path, offset, failed);
  if (failed) {
    return failed.message();
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  out.close();
  return out ? std::string() : "cannot append to " + path.string();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

CapturedSettings::CapturedSettings() : settings_(std::make_unique<run::RunSettings>()) {
  const std::string log = dir_.FolderText() + "Log.txt";
  std::strncpy(settings_->LogPath, log.c_str(), sizeof settings_->LogPath - 1);
}

std::string CapturedSettings::TakeLog() {
  int osError = 0;
  (void)settings_->LogStream.Close(&osError);
  const std::string text = ReadFile(dir_.path() / "Log.txt");
  std::string lf;
  for (char c : text) {
    if (c != '\r') {  // the log is a text file: CR LF on Windows
      lf += c;
    }
  }
  return lf;
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(std::uintmax_t bytes) {
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  valid_ = getrlimit(RLIMIT_FSIZE, &limit) == 0;
  previousLimit_ = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  valid_ = valid_ && setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    limit.rlim_cur = static_cast<rlim_t>(previousLimit_);
    (void)setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::signal(SIGXFSZ, previousHandler_);
}
#endif

}  // namespace finvsort::test
