// A run whose lock file is removed while it works stops at its next naming or removal, before
// making it, and leaves the rest to the run that holds the folder now: nothing is named or removed
// twice over the two runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "split/source_files.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

namespace fs = std::filesystem;

const std::string kInvoice =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<Finvoice><SellerPartyDetails>"
    "<SellerOrganisationName>Acme</SellerOrganisationName></SellerPartyDetails><InvoiceDetails>"
    "<InvoiceDate>20261221</InvoiceDate></InvoiceDetails></Finvoice>\r\n";

constexpr const char* kFolderNames[kFolderCount] = {"in",  "in/arkiv",  "fak",  "fak/arkiv",
                                                    "ack", "ack/arkiv", "info", "info/arkiv"};

constexpr char kLockLost[] =
    "   L\xE5sfilen har tagits bort eller bytts ut och k\xF6rningen avbryts.\n";

// Takes the run's lock file away, as housekeeping would, from the hook before a source's removal.
void RemoveLockFile(void* lockPath, const char* /*sourcePath*/) {
  fs::remove(*static_cast<fs::path*>(lockPath));
}

TEST(LockLoss, RunStopsBeforeTheNextNamingOrRemoval) {
#ifdef _WIN32
  GTEST_SKIP() << "a lock file held on Windows cannot be removed (folder_lock_test.cc shows it)";
#endif
  enum class Moment { kBeforeTheSplit, kBeforeTheRemoval };
  struct Case {
    Moment moment;
    bool named;  // the message file and the archive copy were made before the loss
    const char* why;
  };
  const Case kCases[] = {
      {Moment::kBeforeTheSplit, false, "nothing is named once the lock is gone"},
      {Moment::kBeforeTheRemoval, true, "the archived source is not removed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    test::ScopedTempDir root;
    const std::string sourceShown = root.FolderText() + "in\\a.txt";
    const std::string messageShown = root.FolderText() + "fak\\Acme_20261221.xml";
    const std::string archiveShown = root.FolderText() + "in/arkiv\\a.txt";
    fs::create_directory(root.path() / "in");
    test::WriteFile(root.path() / "in" / "a.txt", kInvoice);
    {
      test::PreparedRun first(root, kFolderNames);
      fs::path lockPath = first.lockPath();
      if (c.moment == Moment::kBeforeTheSplit) {
        fs::remove(lockPath);
      } else {
        first.split().hooks.context = &lockPath;
        first.split().hooks.beforeSourceRemoval = RemoveLockFile;
      }
      EXPECT_EQ(ResultCode::kLockUnusable, ProcessSourcePattern(first.split(), "*.txt"));
      const std::string done =
          c.named ? "   Skrivs " + messageShown + "\n" + "Arkiveras " + archiveShown + "\n"
                  : std::string();
      EXPECT_EQ("Behandlas " + sourceShown + "\n" + done + kLockLost + "   " +
                    first.lockPath().generic_string() + "\n",
                first.TakeLog());
      EXPECT_EQ(kInvoice, test::ReadFile(root.path() / "in" / "a.txt")) << "the source stays";
      EXPECT_EQ(c.named, fs::exists(root.path() / "fak" / "Acme_20261221.xml"));
      EXPECT_EQ(c.named, fs::exists(root.path() / "in" / "arkiv" / "a.txt"));
    }
    // The next run, under a lock of its own, finishes the file without a second message file.
    test::PreparedRun next(root, kFolderNames);
    EXPECT_EQ(ResultCode::kOk, ProcessSourcePattern(next.split(), "*.txt"));
    const std::string finished =
        c.named ? "Redan arkiverad " + archiveShown + "\n"
                : "   Skrivs " + messageShown + "\n" + "Arkiveras " + archiveShown + "\n";
    EXPECT_EQ("Behandlas " + sourceShown + "\n" + finished + " \n", next.TakeLog());
    EXPECT_FALSE(fs::exists(root.path() / "in" / "a.txt"));
    EXPECT_EQ(kInvoice, test::ReadFile(root.path() / "in" / "arkiv" / "a.txt"));
    EXPECT_FALSE(fs::exists(root.path() / "fak" / "Acme_20261221_1.xml")) << "written once";
    EXPECT_FALSE(fs::exists(root.path() / "in" / "arkiv" / "a_1.txt")) << "archived once";
  }
}

}  // namespace
}  // namespace finvsort::split
