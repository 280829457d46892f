// Shared helpers of the unit tests: a fresh temporary folder, whole-file reads and writes, a run
// context whose reports are captured in a run log that the test can read back, and a run
// prepared as the driver has it when it reaches the source files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "run/run_context.h"
#include "split/tag_scanner.h"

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

// A run context (large: kept on the heap) whose reports also go to a run log in a temporary
// folder, so that a test can compare the exact lines that were reported (in ISO-8859-1, LF line
// ends). It holds a lock of its own in that folder, as a run holds the source folder's.
class CapturedRun {
 public:
  CapturedRun();
  run::RunContext& run() { return *run_; }
  config::RunConfig& config() { return run_->config; }
  report::Reporter& reporter() { return run_->reporter; }
  split::SplitContext& split() { return run_->split; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // The lock the run holds (in folder()), for tests that take it away.
  std::filesystem::path lockPath() const { return dir_.path() / "~finvsort-lock"; }
  // Everything reported so far; closes the log, so the next message opens and empties it again.
  std::string TakeLog();

  // For tests that compare the lines a scan makes: the fault a scan notes, and the scan's result
  // after the fault is reported as the splitter reports it.
  split::ScanFault& fault() { return fault_; }
  ResultCode Reported(ResultCode result);

  // Sets a folder's text as the folder check leaves it: it must end in a separator.
  void SetFolderText(config::FolderId folder, const std::string& text);
  // Sets both naming templates and cuts them into their element paths; false when one is faulty.
  [[nodiscard]] bool SetTemplates(const std::string& invoice, const std::string& receiverInfo);

 private:
  ScopedTempDir dir_;
  std::unique_ptr<run::RunContext> run_;
  split::ScanFault fault_;
};

// The templates that most tests name their messages with.
inline constexpr char kSellerAndDate[] =
    "SellerPartyDetails/SellerOrganisationName + InvoiceDetails/InvoiceDate";
inline constexpr char kBuyer[] = "BuyerPartyDetails/BuyerOrganisationName";

// A run as the driver has it when it reaches the source files: the eight folders made under root
// with the given names (in the order of config::FolderId), their texts checked as the run checks
// them, both templates split, and the delivery prepared.
class PreparedRun : public CapturedRun {
 public:
  PreparedRun(const ScopedTempDir& root, const char* const (&names)[kFolderCount],
              const std::string& invoiceTemplate = kSellerAndDate,
              const std::string& receiverInfoTemplate = kBuyer);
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
