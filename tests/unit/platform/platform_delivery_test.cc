// Tests of the delivery primitives on both platforms: staged files, removal on identity, the
// journal file and the run lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScopedTempDir;
using test::WriteFile;

// Every entry of a folder, by name.
std::string Names(const fs::path& folder) {
  // The iteration order of a directory is unspecified, so an exact comparison is sound only for
  // folders with at most one entry, as in these tests. A folder holding just m.xml gives "m.xml;",
  // an empty one gives "".
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names += entry.path().filename().string() + ";";
  }
  return names;
}

TEST(PlatformDelivery, StagedFileIsSeenOnlyUnderItsFinalNameAndOnlyWhole) {
  ScopedTempDir dir;
  StagedFile file;
  int osError = 0;
  ASSERT_TRUE(file.Create(dir.FolderText().c_str(), &osError)) << ErrorText(osError);
  ASSERT_TRUE(file.Write("<a/>", 4, &osError));
  ASSERT_TRUE(file.Write("\r\n", 2, &osError));
  // The loop also passes when it finds no entry at all, so a staged file may have no name yet.
  // rfind with start position 0 can match only at the front, which makes it a prefix test.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(0u, entry.path().filename().string().rfind(kOwnFilePrefix, 0))
        << "only a temporary name of the tool's own, if any: " << entry.path();
  }
  ASSERT_TRUE(file.FinishWriting(&osError));
  ASSERT_TRUE(file.Name((dir.FolderText() + "m.xml").c_str(), &osError)) << ErrorText(osError);
  EXPECT_EQ("m.xml;", Names(dir.path()));
  EXPECT_EQ("<a/>\r\n", ReadFile(dir.path() / "m.xml"));
  EXPECT_FALSE(file.IsStaged());
}

TEST(PlatformDelivery, NamingNeverReplacesAFileOrFolder) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "m.xml", "old");
  fs::create_directory(dir.path() / "d.xml");
  StagedFile file;
  int osError = 0;
  ASSERT_TRUE(file.Create(dir.FolderText().c_str(), &osError));
  ASSERT_TRUE(file.Write("new", 3, &osError));
  ASSERT_TRUE(file.FinishWriting(&osError));
  // One staged file goes through both refusals and is then named m_1.xml, so a failed Name must
  // leave it staged and its content intact for another try.
  for (const char* taken : {"m.xml", "d.xml"}) {
    SCOPED_TRACE(taken);
    EXPECT_FALSE(file.Name((dir.FolderText() + taken).c_str(), &osError));
    EXPECT_TRUE(IsAlreadyExists(osError)) << ErrorText(osError);
  }
  EXPECT_EQ("old", ReadFile(dir.path() / "m.xml"));
  ASSERT_TRUE(file.Name((dir.FolderText() + "m_1.xml").c_str(), &osError));
  EXPECT_EQ("new", ReadFile(dir.path() / "m_1.xml"));
}

TEST(PlatformDelivery, DiscardedFileLeavesNothing) {
  ScopedTempDir dir;
  {
    // The inner scope ends the life of the staged file before the folder is listed. FinishWriting
    // and Name are never called, so the cleanup rests on the destructor alone.
    StagedFile file;
    int osError = 0;
    ASSERT_TRUE(file.Create(dir.FolderText().c_str(), &osError));
    ASSERT_TRUE(file.Write("part", 4, &osError));
  }  // dropped by its destructor
  EXPECT_EQ("", Names(dir.path()));
  StagedFile missing;
  int osError = 0;
  EXPECT_FALSE(missing.Create((dir.FolderText() + "none/").c_str(), &osError));
  EXPECT_TRUE(IsNotFound(osError)) << ErrorText(osError);
}

TEST(PlatformDelivery, RemovalOnIdentityKeepsAReplacedFile) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "s.txt";
  WriteFile(path, "first");
  FileIdentity first;
  int osError = 0;
  ASSERT_TRUE(IdentityOfPath(path.c_str(), &first, &osError));
  // "first" and "other" are both 5 bytes long, so the size alone cannot tell the two files apart
  // below.
  EXPECT_EQ(5, first.size);
  // The same size, another file: a corrected delivery put in the place of the first.
  WriteFile(dir.path() / "t.txt", "other");
  // The second file is made under its own name while the first still exists, so the file system
  // cannot give both the same file number. The rename then puts it under the old path.
  fs::rename(dir.path() / "t.txt", path);
  bool changed = false;
  // The changed flag separates a refusal because another file stands there from a failed system
  // call. It is still true when the next removal starts, so that call has to reset it.
  EXPECT_FALSE(RemoveIfSame(path.c_str(), first, &changed, &osError));
  EXPECT_TRUE(changed);
  EXPECT_EQ("other", ReadFile(path));
  FileIdentity now;
  ASSERT_TRUE(IdentityOfPath(path.c_str(), &now, &osError));
  EXPECT_TRUE(RemoveIfSame(path.c_str(), now, &changed, &osError)) << ErrorText(osError);
  EXPECT_FALSE(changed);
  EXPECT_FALSE(fs::exists(path));
  // With the file gone, the same identity gives a not-found error instead of success.
  EXPECT_FALSE(RemoveIfSame(path.c_str(), now, &changed, &osError));
  EXPECT_TRUE(IsNotFound(osError));
}

TEST(PlatformDelivery, OpenFileAndPathGiveOneIdentity) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "s.txt";
  WriteFile(path, "abc");
  InputFile file;
  int osError = 0;
  ASSERT_TRUE(file.Open(path.c_str(), &osError));
  FileIdentity opened;
  FileIdentity named;
  ASSERT_TRUE(file.Identity(&opened, &osError));
  ASSERT_TRUE(IdentityOfPath(path.c_str(), &named, &osError));
  // An identity taken from the open handle has to equal one taken by path, or RemoveIfSame would
  // refuse a file whose identity was recorded while it was being read.
  EXPECT_TRUE(opened == named);
}

TEST(PlatformDelivery, JournalFileAppendsReadsAndCuts) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "~finvsort-j";
  JournalFile journal;
  int osError = 0;
  // The second argument decides whether a missing journal is created: false reports not found,
  // true makes the file.
  EXPECT_FALSE(journal.Open(path.c_str(), false, &osError));
  EXPECT_TRUE(IsNotFound(osError));
  ASSERT_TRUE(journal.Open(path.c_str(), true, &osError));
  ASSERT_TRUE(journal.Append("one\n", 4, &osError));
  ASSERT_TRUE(journal.Append("two\n", 4, &osError));
  char buffer[16] = {};
  // The journal holds 8 bytes here. Reading 16 from offset 4 gives the 4 that are left, so a short
  // count at the end is no error.
  EXPECT_EQ(4, journal.ReadAt(4, buffer, sizeof buffer, &osError));
  EXPECT_EQ("two\n", std::string(buffer, 4));
  // The cut leaves "one\n". The next append must land at offset 4; written at the old end, offset
  // 8, it would leave a gap of zero bytes.
  ASSERT_TRUE(journal.Truncate(4, &osError));
  ASSERT_TRUE(journal.Append("six\n", 4, &osError)) << "appends go to the end after a cut";
  journal.Close();
  EXPECT_EQ("one\nsix\n", ReadFile(path));
}

TEST(PlatformDelivery, SecondLockOnAFolderIsRefusedUntilTheFirstGoes) {
  ScopedTempDir dir;
  const std::string path = dir.FolderText() + "~finvsort-lock";
  FolderLock first;
  FolderLock second;
  bool busy = false;
  int osError = 0;
  ASSERT_TRUE(first.Acquire(path.c_str(), &busy, &osError)) << ErrorText(osError);
  // Classic POSIX record locks belong to the process and would let this second request through.
  // The busy flag tells a held lock from other failures, and the later successful Acquire must
  // clear it again.
  EXPECT_FALSE(second.Acquire(path.c_str(), &busy, &osError));
  EXPECT_TRUE(busy) << "an open file description lock holds also within one process";
  first.Release();
  EXPECT_TRUE(second.Acquire(path.c_str(), &busy, &osError));
  EXPECT_FALSE(busy);
}

TEST(PlatformDelivery, FileSystemFlushAndBootIdentity) {
  ScopedTempDir dir;
  int osError = 0;
  EXPECT_TRUE(SyncFileSystem(dir.FolderText().c_str(), &osError)) << ErrorText(osError);
  // Both buffers start uninitialised, so BootIdentity has to terminate its text in every case. An
  // empty text would pass the loop below, while a blank or control character fails it.
  char boot[64];
  BootIdentity(boot, sizeof boot);
  char again[64];
  BootIdentity(again, sizeof again);
  EXPECT_STREQ(boot, again);
  for (const char* c = boot; *c != '\0'; ++c) {
    EXPECT_GT(*c, ' ') << "one word of a journal line";
  }
}

// An observer that refuses every step: nothing may change on disk.
class RefuseAll : public StorageObserver {
 public:
  bool Allow(StorageStep /*step*/, const char* /*path*/) override { return false; }
};

TEST(PlatformDelivery, RefusedStepsHaveNoEffect) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "keep.txt", "k");
  RefuseAll refuse;
  // The observer is a local object, so it must be unset before the test returns. The checks in
  // between are EXPECT, not ASSERT, because an early return would leave a pointer to a dead
  // object.
  SetStorageObserver(&refuse);
  StagedFile file;
  int osError = 0;
  EXPECT_FALSE(file.Create(dir.FolderText().c_str(), &osError));
  EXPECT_FALSE(RemoveOwnFile((dir.FolderText() + "keep.txt").c_str(), &osError));
  SetStorageObserver(nullptr);
  EXPECT_EQ("keep.txt;", Names(dir.path()));
}

}  // namespace
}  // namespace finvsort::platform
