// One run at a time per source folder: a run that finds the lock taken touches nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "run/run_driver.h"
#include "support/test_support.h"

namespace finvsort::run {
namespace {

namespace fs = std::filesystem;

// Counts files and folders at every depth, without the root itself, so that an entry made or
// removed anywhere below it changes the number.
int CountEntries(const fs::path& root) {
  int count = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    ++count;
  }
  return count;
}

TEST(RunLock, RunThatFindsTheLockTakenTouchesNothing) {
  test::ScopedTempDir root;
  const std::string folder = root.FolderText();
  fs::create_directory(root.path() / "in");
  test::WriteFile(root.path() / "in" / "a.txt",
                  "<?xml version=\"1.0\"?><Finvoiceack>x</Finvoiceack>");
  // Of the folders named here only "in" exists, so a run that made its folders before it tried the
  // lock would raise the count.
  const std::string param =
      "ShowInfo=NO\nSourceFolder=" + folder + "in\nSourceArchiveFolder=" + folder +
      "in/arkiv\nFinvoiceFolder=" + folder + "fak\n" + "FinvoiceArchiveFolder=" + folder +
      "fak/arkiv\n" + "FinvoiceackFolder=" + folder + "ack\n" +
      "FinvoiceackArchiveFolder=" + folder + "ack/arkiv\n" +
      "FinvoiceReceiverInfoFolder=" + folder + "info\n" +
      "FinvoiceReceiverInfoArchiveFolder=" + folder + "info/arkiv\n";
  test::WriteFile(root.path() / "Param.txt", param);
  std::string paramPath = folder + "Param.txt";
  char program[] = "finvsort";
  char* argv[] = {program, paramPath.data()};

  platform::FolderLock other;  // the run already at work
  int osError = 0;
  // The path must be the one that the run itself locks in its source folder. The lock also has to
  // shut out a second holder in the same process, as both are here.
  ASSERT_EQ(platform::LockOutcome::kHeld,
            other.Acquire((folder + "in/~finvsort-lock").c_str(), &osError));
  // Counted with the lock already held, so whatever the holder itself put on disk is in both
  // counts.
  const int before = CountEntries(root.path());
  {
    const auto settings = std::make_unique<RunContext>();
    EXPECT_EQ(10, RunDriver(2, argv, *settings));
  }
  EXPECT_EQ(before, CountEntries(root.path())) << "no folder, probe, log or message file";
  EXPECT_TRUE(fs::exists(root.path() / "in" / "a.txt"));

  // The same arguments now succeed, which shows that the lock alone caused the 10.
  other.Release();
  const auto settings = std::make_unique<RunContext>();
  EXPECT_EQ(0, RunDriver(2, argv, *settings));
  EXPECT_TRUE(fs::exists(root.path() / "ack" / "Finvoiceack.xml"));
  EXPECT_FALSE(fs::exists(root.path() / "in" / "a.txt"));
}

}  // namespace
}  // namespace finvsort::run
