// The journal of a source file: what a later run trusts of it, after a kill in the same boot and
// after a power loss (another boot), and a journal of another file.
#include "split/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "report/reporter.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

namespace fs = std::filesystem;

// Allows every step and tells the journal which boot it is in.
class Boot : public platform::StorageObserver {
 public:
  explicit Boot(const char* name) : name_(name) { platform::SetStorageObserver(this); }
  Boot(const Boot&) = delete;
  Boot& operator=(const Boot&) = delete;
  ~Boot() override { platform::SetStorageObserver(nullptr); }
  bool Allow(platform::StorageStep /*step*/, const char* /*path*/) override { return true; }
  const char* BootIdentity() override { return name_; }

 private:
  const char* name_;
};

class Journal : public ::testing::Test {
 protected:
  Journal() {
    const std::string folder = root_.FolderText();
    folder.copy(captured_.config().SourceFolder, kFolderBufferSize - 1);
    config::FolderLength(captured_.config(), config::FolderId::kSource) =
        static_cast<int>(folder.size());
    identity_.device = 1;
    identity_.fileId = 2;
    identity_.size = 300;
    identity_.modified = 4;
    identity_.changed = 5;
  }

  // Opens the journal of a.txt as a new run does, in the given boot.
  void Open(SourceJournal& journal, const char* boot, const platform::FileIdentity& identity) {
    const Boot observer(boot);
    journal.Open(captured_.config(), captured_.reporter(), "a.txt", identity);
  }

  // Writes a journal in boot-1: messages at 0 and 100, confirmed after the first when wanted.
  void WriteTwoMessages(bool confirmFirst) {
    SourceJournal journal;
    Open(journal, "boot-1", identity_);
    const Boot observer("boot-1");
    int osError = 0;
    ASSERT_TRUE(journal.RecordMessage(0, "F\\a.xml", &osError));
    if (confirmFirst) {
      ASSERT_TRUE(journal.RecordDurable(&osError));
    }
    ASSERT_TRUE(journal.RecordMessage(100, "F\\b 100%.xml", &osError));
  }

  int JournalCount() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(root_.path())) {
      count += entry.path().filename().string().rfind("~finvsort-journal-", 0) == 0 ? 1 : 0;
    }
    return count;
  }

  test::ScopedTempDir root_;
  test::CapturedRun captured_;
  platform::FileIdentity identity_;
};

TEST_F(Journal, SameBootTrustsEveryLine) {
  WriteTwoMessages(false);
  SourceJournal journal;
  Open(journal, "boot-1", identity_);
  char path[kScratchPathSize];
  EXPECT_TRUE(journal.Delivered(0, path));
  EXPECT_STREQ("F\\a.xml", path);
  EXPECT_FALSE(journal.Delivered(50, path)) << "a message between was not delivered";
  EXPECT_TRUE(journal.Delivered(100, path));
  EXPECT_STREQ("F\\b 100%.xml", path) << "paths come back byte for byte";
  EXPECT_FALSE(journal.Delivered(200, path));
  EXPECT_EQ(nullptr, journal.ArchivedAs());
  EXPECT_EQ("", captured_.TakeLog());
}

TEST_F(Journal, AnotherBootTrustsOnlyConfirmedLines) {
  struct Case {
    bool confirmFirst;
    bool firstDelivered;
    const char* why;
  };
  const Case kCases[] = {
      {false, false, "nothing confirmed: both are written again"},
      {true, true, "the first confirmed by a flush"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(root_.path());
    fs::create_directory(root_.path());
    WriteTwoMessages(c.confirmFirst);
    {
      SourceJournal journal;
      Open(journal, "boot-2", identity_);
      char path[kScratchPathSize];
      EXPECT_EQ(c.firstDelivered, journal.Delivered(0, path));
      EXPECT_FALSE(journal.Delivered(100, path)) << "its name may be lost with the power";
    }
    // The lines that did not count are gone: a third run, back in boot-1, does not trust them.
    SourceJournal again;
    Open(again, "boot-1", identity_);
    char path[kScratchPathSize];
    EXPECT_FALSE(again.Delivered(100, path));
  }
}

TEST_F(Journal, JournalOfAnotherFileIsRemovedWithTheNotice) {
  WriteTwoMessages(true);
  ASSERT_EQ(1, JournalCount());
  platform::FileIdentity other = identity_;
  other.changed += 1;  // the same name and size, another file
  SourceJournal journal;
  Open(journal, "boot-1", other);
  char path[kScratchPathSize];
  EXPECT_FALSE(journal.Delivered(0, path));
  EXPECT_EQ("   Journalen g\xE4ller en annan fil och tas bort.\n", captured_.TakeLog());
  EXPECT_EQ(0, JournalCount());
}

TEST_F(Journal, FinishedArchiveCopyIsKnownInAnyBoot) {
  {
    SourceJournal journal;
    Open(journal, "boot-1", identity_);
    const Boot observer("boot-1");
    int osError = 0;
    ASSERT_TRUE(journal.RecordMessage(0, "F\\a.xml", &osError));
    ASSERT_TRUE(journal.RecordDurable(&osError));
    ASSERT_TRUE(journal.RecordArchiveIntent("A\\a.txt", &osError));
    ASSERT_TRUE(journal.RecordArchived("A\\a.txt", &osError));
  }
  SourceJournal journal;
  Open(journal, "boot-2", identity_);
  ASSERT_NE(nullptr, journal.ArchivedAs());
  EXPECT_STREQ("A\\a.txt", journal.ArchivedAs());
  journal.Remove();
  EXPECT_EQ(0, JournalCount());
}

TEST_F(Journal, TornLastLineIsDropped) {
  WriteTwoMessages(true);
  for (const auto& entry : fs::directory_iterator(root_.path())) {
    test::WriteFile(entry.path(), test::ReadFile(entry.path()) + "M 200 F\\c.x");
  }
  SourceJournal journal;
  Open(journal, "boot-1", identity_);
  char path[kScratchPathSize];
  EXPECT_TRUE(journal.Delivered(100, path));
  EXPECT_FALSE(journal.Delivered(200, path));
}

// A name whose every byte is written as three in the journal (a percent sign) must still lead
// back to its file: a name cut short would make the journal of a file still there look like an
// orphan, and the next run would write its messages again.
TEST_F(Journal, NameOfThreeBytesEachStillFindsItsFile) {
  const std::string name(200, '%');
  test::WriteFile(root_.path() / name, "source");
  {
    SourceJournal journal;
    const Boot observer("boot-1");
    journal.Open(captured_.config(), captured_.reporter(), name.c_str(), identity_);
    int osError = 0;
    ASSERT_TRUE(journal.RecordMessage(0, "F\\a.xml", &osError));
  }
  ASSERT_EQ(1, JournalCount());
  {
    const Boot observer("boot-1");
    RemoveOrphanJournals(captured_.config());
  }
  EXPECT_EQ(1, JournalCount()) << "the journal of a file that is still there stays";
  fs::remove(root_.path() / name);
  {
    const Boot observer("boot-1");
    RemoveOrphanJournals(captured_.config());
  }
  EXPECT_EQ(0, JournalCount()) << "once the file is gone its journal is an orphan";
}

}  // namespace
}  // namespace finvsort::split
