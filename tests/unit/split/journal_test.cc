// The journal of a source file: what a later run trusts of it, after a kill in the same boot and
// after a power loss (another boot), a journal of another file, a journal that cannot be had or
// written, and the removal of orphans.
#include "split/delivery/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "report/reporter.h"
#include "split/delivery/journal_text.h"
#include "support/test_support.h"
#ifndef _WIN32
#include <unistd.h>
#endif

namespace finvsort::split {
namespace {

namespace fs = std::filesystem;

// Tells the journal which boot it is in, records the steps offered and refuses those of the kind
// given from the count given on (kCount of none: every step is allowed).
class Boot : public platform::StorageObserver {
 public:
  explicit Boot(const char* name, platform::StorageStep refused = platform::StorageStep::kRemove,
                int refuseFrom = 1 << 30)
      : name_(name), refused_(refused), refuseFrom_(refuseFrom) {
    platform::SetStorageObserver(this);
  }
  Boot(const Boot&) = delete;
  Boot& operator=(const Boot&) = delete;
  ~Boot() override { platform::SetStorageObserver(nullptr); }
  bool Allow(platform::StorageStep step, const char* /*path*/) override {
    steps_.push_back(step);
    return step != refused_ || seen_++ < refuseFrom_;
  }
  const char* BootIdentity() override { return name_; }
  const std::vector<platform::StorageStep>& steps() const { return steps_; }

 private:
  const char* name_;
  platform::StorageStep refused_;
  int refuseFrom_;
  int seen_ = 0;
  std::vector<platform::StorageStep> steps_;
};

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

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
  }

  // Opens the journal of a.txt as a new run does, in the given boot.
  ResultCode Open(SourceJournal& journal, const char* boot,
                  const platform::FileIdentity& identity) {
    const Boot observer(boot);
    return journal.Open(captured_.config(), captured_.reporter(), "a.txt", identity);
  }

  // Writes a journal in boot-1: messages at 0 and 100, confirmed after the first when wanted.
  void WriteTwoMessages(bool confirmFirst) {
    SourceJournal journal;
    ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
    const Boot observer("boot-1");
    int osError = 0;
    ASSERT_TRUE(journal.RecordMessage(0, kDigestA.c_str(), "F\\a.xml", &osError));
    if (confirmFirst) {
      ASSERT_TRUE(journal.RecordDurable(&osError));
    }
    ASSERT_TRUE(journal.RecordMessage(100, kDigestB.c_str(), "F\\b 100%.xml", &osError));
  }

  fs::path JournalPath() const {
    char name[64];
    (void)std::snprintf(name, sizeof name, "~finvsort-journal-%016" PRIx64, HashName("a.txt"));
    return root_.path() / name;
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
  ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
  char digest[SourceJournal::kDigestSize];
  char path[kScratchPathSize];
  EXPECT_TRUE(journal.Delivered(0, digest, path));
  EXPECT_STREQ("F\\a.xml", path);
  EXPECT_EQ(kDigestA, digest);
  EXPECT_FALSE(journal.Delivered(50, digest, path)) << "a message between was not delivered";
  EXPECT_TRUE(journal.Delivered(100, digest, path));
  EXPECT_STREQ("F\\b 100%.xml", path) << "paths come back byte for byte";
  EXPECT_EQ(kDigestB, digest);
  EXPECT_FALSE(journal.Delivered(200, digest, path));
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
    char digest[SourceJournal::kDigestSize];
    char path[kScratchPathSize];
    {
      SourceJournal journal;
      ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-2", identity_));
      EXPECT_EQ(c.firstDelivered, journal.Delivered(0, digest, path));
      EXPECT_FALSE(journal.Delivered(100, digest, path)) << "its name may be lost with the power";
    }
    // The lines that did not count are gone: a third run, back in boot-1, does not trust them.
    SourceJournal again;
    ASSERT_EQ(ResultCode::kOk, Open(again, "boot-1", identity_));
    EXPECT_FALSE(again.Delivered(100, digest, path));
  }
}

TEST_F(Journal, JournalOfAnotherFileIsRemovedWithTheNoticeAndMadeAnew) {
  struct Case {
    const char* why;
    void (*change)(platform::FileIdentity& identity, const fs::path& journal);
  };
  const Case kCases[] = {
      {"another device",
       [](platform::FileIdentity& identity, const fs::path&) { ++identity.device; }},
      {"another file id",
       [](platform::FileIdentity& identity, const fs::path&) { ++identity.fileId; }},
      {"a journal of the format before, whose lines carry no digest",
       [](platform::FileIdentity&, const fs::path& journal) {
         std::string text = test::ReadFile(journal);
         text.replace(0, text.find('\n'), "finvsort-journal 1");
         test::WriteFile(journal, text);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(root_.path());
    fs::create_directory(root_.path());
    WriteTwoMessages(true);
    ASSERT_EQ(1, JournalCount());
    platform::FileIdentity other = identity_;
    c.change(other, JournalPath());
    SourceJournal journal;
    ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", other));
    char digest[SourceJournal::kDigestSize];
    char path[kScratchPathSize];
    EXPECT_FALSE(journal.Delivered(0, digest, path));
    EXPECT_EQ("   Journalen g\xE4ller en annan fil och tas bort.\n", captured_.TakeLog());
    EXPECT_EQ(1, JournalCount()) << "a new journal, of this file, takes its place";
    EXPECT_EQ(std::string::npos, test::ReadFile(JournalPath()).find("\nM ")) << "none of its lines";
  }
}

TEST_F(Journal, FinishedArchiveCopyIsKnownInAnyBoot) {
  {
    SourceJournal journal;
    ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
    const Boot observer("boot-1");
    int osError = 0;
    ASSERT_TRUE(journal.RecordMessage(0, kDigestA.c_str(), "F\\a.xml", &osError));
    ASSERT_TRUE(journal.RecordDurable(&osError));
    ASSERT_TRUE(journal.RecordArchiveIntent("A\\a.txt", &osError));
    ASSERT_TRUE(journal.RecordArchived("A\\a.txt", &osError));
  }
  SourceJournal journal;
  ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-2", identity_));
  ASSERT_NE(nullptr, journal.ArchivedAs());
  EXPECT_STREQ("A\\a.txt", journal.ArchivedAs());
  journal.Remove();
  EXPECT_EQ(0, JournalCount());
}

TEST_F(Journal, TornLastLineIsDropped) {
  WriteTwoMessages(true);
  test::WriteFile(JournalPath(), test::ReadFile(JournalPath()) + "M 200 " + kDigestA + " F\\c.x");
  SourceJournal journal;
  ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
  char digest[SourceJournal::kDigestSize];
  char path[kScratchPathSize];
  EXPECT_TRUE(journal.Delivered(100, digest, path));
  EXPECT_FALSE(journal.Delivered(200, digest, path));
}

// A journal outlives a change of its file (a time set, bytes appended, a message rewritten): every
// line stays for its digest to prove, and only the finished archive copy is no longer taken as it
// is; it counts as a name being given, which the copy's bytes decide after the split.
TEST_F(Journal, ChangedFileKeepsItsLinesAndItsArchiveCopyOnlyAsAnIntent) {
  struct Case {
    const char* why;
    void (*change)(platform::FileIdentity& identity);
  };
  const Case kCases[] = {
      {"another modification time", [](platform::FileIdentity& identity) { ++identity.modified; }},
      {"bytes appended", [](platform::FileIdentity& identity) { identity.size += 50; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(root_.path());
    fs::create_directory(root_.path());
    WriteTwoMessages(true);
    {
      SourceJournal journal;
      ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
      const Boot observer("boot-1");
      int osError = 0;
      ASSERT_TRUE(journal.RecordDurable(&osError));
      ASSERT_TRUE(journal.RecordArchiveIntent("A\\a.txt", &osError));
      ASSERT_TRUE(journal.RecordArchived("A\\a.txt", &osError));
    }
    platform::FileIdentity changed = identity_;
    c.change(changed);
    SourceJournal journal;
    ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-2", changed));
    EXPECT_EQ("", captured_.TakeLog()) << "no notice: the journal is this file's";
    EXPECT_EQ(nullptr, journal.ArchivedAs());
    ASSERT_NE(nullptr, journal.ArchiveIntent());
    EXPECT_STREQ("A\\a.txt", journal.ArchiveIntent());
    char digest[SourceJournal::kDigestSize];
    char path[kScratchPathSize];
    EXPECT_TRUE(journal.Delivered(0, digest, path));
    EXPECT_EQ(kDigestA, digest);
    EXPECT_TRUE(journal.Delivered(100, digest, path));
    EXPECT_EQ(kDigestB, digest);
    EXPECT_FALSE(journal.Delivered(150, digest, path));
  }
}

// A line whose message no longer has its bytes is passed over by the caller; the lines after it
// still count, and the message's new line is kept with them for the next run.
TEST_F(Journal, LineOfChangedBytesLeavesTheLinesAfterIt) {
  WriteTwoMessages(true);
  {
    SourceJournal journal;
    ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
    const Boot observer("boot-1");
    char digest[SourceJournal::kDigestSize];
    char path[kScratchPathSize];
    ASSERT_TRUE(journal.Delivered(0, digest, path));  // its bytes differ now: written anew
    int osError = 0;
    ASSERT_TRUE(journal.RecordMessage(0, kDigestB.c_str(), "F\\a_1.xml", &osError));
    EXPECT_TRUE(journal.Delivered(100, digest, path)) << "the line after it still counts";
    EXPECT_EQ(kDigestB, digest);
  }
  // The next run finds both lines of the message, the first run's and the one written again,
  // and still the line after them.
  SourceJournal journal;
  ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
  char digest[SourceJournal::kDigestSize];
  char path[kScratchPathSize];
  ASSERT_TRUE(journal.Delivered(0, digest, path));
  EXPECT_EQ(kDigestA, digest);
  ASSERT_TRUE(journal.DeliveredAgain(digest, path));
  EXPECT_EQ(kDigestB, digest);
  EXPECT_STREQ("F\\a_1.xml", path);
  EXPECT_FALSE(journal.DeliveredAgain(digest, path));
  EXPECT_FALSE(journal.Delivered(50, digest, path));
  ASSERT_TRUE(journal.Delivered(100, digest, path));
  EXPECT_EQ(kDigestB, digest);
  EXPECT_FALSE(journal.DeliveredAgain(digest, path));
  EXPECT_FALSE(journal.MayHoldEarlier());
}

// Many runs that each wrote a message again: the first run's lines and those of the latest runs
// are found; those of the runs between are passed over (their message is written once more).
TEST_F(Journal, FirstAndLatestRunsOfLinesAreRead) {
  constexpr int kRuns = 12;
  {
    SourceJournal journal;
    ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
    const Boot observer("boot-1");
    int osError = 0;
    ASSERT_TRUE(journal.RecordMessage(100, kDigestA.c_str(), "F\\first.xml", &osError));
    for (int run = 1; run < kRuns; ++run) {
      const std::string name = "F\\again_" + std::to_string(run) + ".xml";
      ASSERT_TRUE(journal.RecordMessage(100, kDigestB.c_str(), name.c_str(), &osError));
    }
  }
  SourceJournal journal;
  ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
  char digest[SourceJournal::kDigestSize];
  char path[kScratchPathSize];
  std::vector<std::string> found;
  for (bool more = journal.Delivered(100, digest, path); more;
       more = journal.DeliveredAgain(digest, path)) {
    found.emplace_back(path);
  }
  ASSERT_EQ(8U, found.size());
  EXPECT_EQ("F\\first.xml", found.front());
  EXPECT_EQ("F\\again_5.xml", found[1]);
  EXPECT_EQ("F\\again_11.xml", found.back());
}

// No source is handled without a journal of its own: what stands in the way is reported, left as
// it is, and told apart as the disk's fault (the run ends) or the file's (the next file follows).
TEST_F(Journal, JournalThatCannotBeHadLeavesTheFile) {
  struct Case {
    const char* why;
    bool (*setUp)(const fs::path& journal);  // false: the case cannot be made here
    platform::StorageStep refused;
    ResultCode expected;
    const char* lastLine;
  };
  const char* const kNotWritten = "   Journalen kan inte skrivas och filen l\xE4mnas kvar.\n";
  const Case kCases[] = {
      {"a folder at its name",
       [](const fs::path& journal) { return fs::create_directory(journal); },
       platform::StorageStep::kRemove, ResultCode::kCannotOpen, kNotWritten},
      {"its first lines refused by the disk", [](const fs::path&) { return true; },
       platform::StorageStep::kAppend, ResultCode::kIoFailed, kNotWritten},
#ifndef _WIN32
      {"another account's journal",
       [](const fs::path& journal) {
         if (geteuid() != 0) {
           return false;
         }
         test::WriteFile(journal, "finvsort-journal 2\n");
         return chown(journal.c_str(), 65534, 65534) == 0;
       },
       platform::StorageStep::kRemove, ResultCode::kCannotOpen,
       "   Journalen tillh\xF6r ett annat konto och filen l\xE4mnas kvar.\n"},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(root_.path());
    fs::create_directory(root_.path());
    if (!c.setUp(JournalPath())) {
      std::printf("skipped: %s needs root\n", c.why);
      continue;
    }
    const auto before = fs::status(JournalPath()).type();
    SourceJournal journal;
    {
      const Boot observer("boot-1", c.refused, 0);
      EXPECT_EQ(c.expected,
                journal.Open(captured_.config(), captured_.reporter(), "a.txt", identity_));
    }
    const std::string log = captured_.TakeLog();
    EXPECT_TRUE(log.size() >= std::strlen(c.lastLine) &&
                log.compare(log.size() - std::strlen(c.lastLine), std::string::npos, c.lastLine) ==
                    0)
        << log;
    EXPECT_EQ(before, fs::status(JournalPath()).type()) << "what stood there stays as it was";
  }
}

// Once a line cannot be written, no other is tried: a line torn by the failure is cut off again,
// and the failure's error number comes back from every later record.
TEST_F(Journal, FailedLineBreaksTheJournal) {
  SourceJournal journal;
  ASSERT_EQ(ResultCode::kOk, Open(journal, "boot-1", identity_));
  const std::string header = test::ReadFile(JournalPath());
  const Boot observer("boot-1", platform::StorageStep::kAppend, 1);
  int osError = 0;
  ASSERT_TRUE(journal.RecordMessage(0, kDigestA.c_str(), "F\\a.xml", &osError));
  EXPECT_FALSE(journal.RecordMessage(100, kDigestB.c_str(), "F\\b.xml", &osError));
  EXPECT_TRUE(journal.Broken());
  const std::size_t stepsAfterFailure = observer.steps().size();
  osError = 0;
  EXPECT_FALSE(journal.RecordDurable(&osError));
  EXPECT_FALSE(journal.RecordArchiveIntent("A\\a.txt", &osError));
  EXPECT_NE(0, osError);
  EXPECT_EQ(stepsAfterFailure, observer.steps().size()) << "nothing more was tried";
  EXPECT_EQ(header + "M 0 " + kDigestA + " F\\a.xml\n", test::ReadFile(JournalPath()));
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
    ASSERT_EQ(ResultCode::kOk,
              journal.Open(captured_.config(), captured_.reporter(), name.c_str(), identity_));
    int osError = 0;
    ASSERT_TRUE(journal.RecordMessage(0, kDigestA.c_str(), "F\\a.xml", &osError));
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

// The run that removed a source may have stopped before it flushed the removal: an orphan journal
// goes only after a flush of the source folder's file system, and stays when that fails.
TEST_F(Journal, OrphanJournalGoesOnlyAfterAFlush) {
  struct Case {
    bool flushRefused;
    int journalsLeft;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.flushRefused ? "flush refused" : "flush made");
    WriteTwoMessages(true);  // a.txt itself is not there: the journal is an orphan
    const Boot observer("boot-1", platform::StorageStep::kSyncFileSystem, c.flushRefused ? 0 : 99);
    RemoveOrphanJournals(captured_.config());
    EXPECT_EQ(c.journalsLeft, JournalCount());
    const auto& steps = observer.steps();
    const auto flush =
        std::find(steps.begin(), steps.end(), platform::StorageStep::kSyncFileSystem);
    const auto removal = std::find(steps.begin(), steps.end(), platform::StorageStep::kRemove);
    ASSERT_NE(steps.end(), flush);
    EXPECT_TRUE(c.flushRefused ? removal == steps.end() : flush < removal);
  }
}

}  // namespace
}  // namespace finvsort::split
