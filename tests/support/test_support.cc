// Shared helpers of the unit tests.
#include "support/test_support.h"

#include "config/folder_check.h"
#include "config/name_template.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace finvsort::test {

// The name joins a clock reading with a counter shared by every instance in the process, so two
// folders made at the same clock reading still get different names. A name that is already taken
// costs one attempt and the next one tries a new counter value; after 100 the constructor throws.
ScopedTempDir::ScopedTempDir() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() /
        ("finvsort_test_" + std::to_string(stamp) + "_" + std::to_string(counter++));
    // True only when this call made the folder. An existing one gives false, and it must not be
    // adopted, because the destructor deletes everything under path_.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

ScopedTempDir::~ScopedTempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// generic_string separates with "/" on Windows too, which BackslashFolder relies on when it swaps
// the separators.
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

// With offset 5 and tail "ab" the file ends up 7 bytes long: zeros at positions 0 to 4, "a" at 5
// and "b" at 6.
std::string WriteSparseFile(const std::filesystem::path& path, std::uintmax_t offset,
                            std::string_view tail) {
  WriteFile(path, "");
  std::error_code failed;
  std::filesystem::resize_file(path, offset, failed);
  if (failed) {
    return failed.message();
  }
  // Append mode keeps the zeros just made; a plain binary output stream would empty the file on
  // opening.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // tested next.
  out.close();
  return out ? std::string() : "cannot append to " + path.string();
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// dir_ is declared before run_, so the context is destroyed first and the folder holding its log
// and lock is removed afterwards.
CapturedRun::CapturedRun() : run_(std::make_unique<run::RunContext>()) {
  const std::string log = dir_.FolderText() + "Log.txt";
  run_->reporter.UseLog(log.c_str());
  // The delivery names nothing without the run's lock, which the driver would have taken.
  const std::string lock = dir_.FolderText() + "~finvsort-lock";
  int osError = 0;
  if (run_->lock.Acquire(lock.c_str(), &osError) != platform::LockOutcome::kHeld) {
    throw std::runtime_error("the captured run cannot take its lock");
  }
}

std::string CapturedRun::TakeLog() {
  int osError = 0;
  (void)run_->reporter.CloseLog(&osError);
  const std::string text = ReadFile(dir_.path() / "Log.txt");
  std::string lf;
  for (char c : text) {
    if (c != '\r') {  // the log is a text file: CR LF on Windows
      lf += c;
    }
  }
  return lf;
}

// Clearing the fault keeps one scan's position or error number from showing up in the next scan's
// report.
ResultCode CapturedRun::Reported(ResultCode result) {
  split::ReportScanFault(run_->reporter, result, fault_);
  fault_ = split::ScanFault{};
  return result;
}

void CapturedRun::SetFolderText(config::FolderId folder, const std::string& text) {
  char* buffer = config::FolderText(config(), folder);
  // copy writes no terminator and returns the number of bytes stored, so a text that is too long
  // is cut and the length matches what the buffer holds.
  const std::size_t length = text.copy(buffer, kFolderBufferSize - 1);
  buffer[length] = '\0';
  config::FolderLength(config(), folder) = static_cast<int>(length);
}

bool CapturedRun::SetTemplates(const std::string& invoice, const std::string& receiverInfo) {
  config::RunConfig& c = config();
  invoice.copy(c.FinvoiceFileName, kTemplateBufferSize - 1);
  c.FinvoiceFileName[std::min(invoice.size(), kTemplateBufferSize - 1)] = '\0';
  receiverInfo.copy(c.FinvoiceReceiverInfoFileName, kTemplateBufferSize - 1);
  c.FinvoiceReceiverInfoFileName[std::min(receiverInfo.size(), kTemplateBufferSize - 1)] = '\0';
  return config::SplitNameTemplate(c.FinvoiceFileName, c.FinvoiceFileNameParts) ==
             ResultCode::kOk &&
         config::SplitNameTemplate(c.FinvoiceReceiverInfoFileName,
                                   c.FinvoiceReceiverInfoFileNameParts) == ResultCode::kOk;
}

PreparedRun::PreparedRun(const ScopedTempDir& root, const char* const (&names)[kFolderCount],
                         const std::string& invoiceTemplate,
                         const std::string& receiverInfoTemplate) {
  for (int i = 0; i < kFolderCount; ++i) {
    const std::string text = root.FolderText() + names[i];
    text.copy(config::FolderText(config(), static_cast<config::FolderId>(i)),
              kFolderBufferSize - 1);
    std::filesystem::create_directories(root.path() / names[i]);
  }
  // The templates are set only once the folders have passed, and the delivery is prepared after
  // both.
  if (config::ValidateFolders(config(), reporter()) != ResultCode::kOk ||
      !SetTemplates(invoiceTemplate, receiverInfoTemplate)) {
    throw std::runtime_error("the prepared run's folders or templates are faulty");
  }
  split().delivery.Prepare();
}

#ifndef _WIN32
// SIGXFSZ would end the process by default, so it is ignored before the limit drops. Both settings
// apply to the whole process, other threads included.
FileSizeLimit::FileSizeLimit(std::uintmax_t bytes) {
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  valid_ = getrlimit(RLIMIT_FSIZE, &limit) == 0;
  previousLimit_ = limit.rlim_cur;
  // Only the soft limit changes; the hard limit stays, so the destructor may raise the soft one
  // again without privileges.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  valid_ = valid_ && setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// The limit goes back before the handler, so no write meets the lowered limit with the signal
// active again.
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
