// Folder preparation beside other runs: runs that share a folder probe it under the one name, and
// each must still find the folder writable; a name that no probe can take still fails.
#include "folders/folder_prepare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace finvsort::folders {
namespace {

using test::ScopedTempDir;

constexpr int kRuns = 6;
constexpr int kPreparationsPerRun = 300;

TEST(FolderPrepare, RunsSideBySideEachFindTheSharedFolderWritable) {
  const ScopedTempDir dir;
  const std::string folder = dir.FolderText();
  std::vector<int> failures(kRuns, 0);
  std::vector<std::thread> runs;
  runs.reserve(kRuns);
  for (int run = 0; run < kRuns; ++run) {
    runs.emplace_back([&folder, &failures, run] {
      report::Reporter reporter;
      for (int i = 0; i < kPreparationsPerRun; ++i) {
        platform::FolderHandle handle;
        if (PrepareFolder(reporter, folder.c_str(), handle) != ResultCode::kOk) {
          ++failures[run];
        }
      }
    });
  }
  for (std::thread& run : runs) {
    run.join();
  }
  EXPECT_EQ(failures, std::vector<int>(kRuns, 0));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kProbeFileName));
}

TEST(FolderPrepare, AFolderAtTheProbeNameFailsTheWriteTestAtOnce) {
  const ScopedTempDir dir;
  std::filesystem::create_directory(dir.path() / kProbeFileName);
  report::Reporter reporter;
  platform::FolderHandle handle;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(PrepareFolder(reporter, dir.FolderText().c_str(), handle),
            ResultCode::kFolderNotWritable);
  // Only another run's probe is waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / kProbeFileName));
}

}  // namespace
}  // namespace finvsort::folders
