// Tests of the group flush on Windows: each staged file's data is written back without a device
// flush, one full flush through a flush file of the tool's own follows the whole group, and no
// name comes before it; where the system lacks the data-only write-back, each file is flushed
// whole. Wine 8 has no NtFlushBuffersFileEx: there the group test through the system's own call
// is skipped, the fallback is tested instead, and the data-only path is tested through stand-ins
// for the call.
#ifdef _WIN32

#include "platform/platform_windows_flush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::platform {
namespace {

namespace fs = std::filesystem;
using test::BackslashFolder;
using test::ReadFile;
using test::ScopedTempDir;
using test::WriteFile;

constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000DL);
constexpr LONG kStatusNotSupported = static_cast<LONG>(0xC00000BBL);

// Records every step with its path and lets each happen, except the one step it is told to
// refuse; the flushes it allows are made.
class StepRecorder : public StorageObserver {
 public:
  explicit StepRecorder(bool refuseWriteBack = false) : refuseWriteBack_(refuseWriteBack) {}
  bool Allow(StorageStep step, const char* path) override {
    steps.push_back(step);
    paths.emplace_back(path);
    return !(refuseWriteBack_ && step == StorageStep::kWriteBack);
  }
  [[nodiscard]] int Count(StorageStep step) const {
    return static_cast<int>(std::count(steps.begin(), steps.end(), step));
  }
  std::vector<StorageStep> steps;
  std::vector<std::string> paths;

 private:
  bool refuseWriteBack_;
};

class ObserverScope {
 public:
  explicit ObserverScope(StorageObserver* observer) { SetStorageObserver(observer); }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;
  ~ObserverScope() { SetStorageObserver(nullptr); }
};

// Whether this system has the data-only write-back, asked here without the code under test.
bool SystemHasDataOnlyWriteBack() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtFlushBuffersFileEx") != nullptr;
}

// The entries sorted and joined into one text.
std::string SortedText(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const std::string& entry : entries) {
    all += entry;
  }
  return all;
}

// The file names in folder, sorted, each with its content: "name=content;".
std::string Contents(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    entries.push_back(entry.path().filename().string() + "=" + ReadFile(entry.path()) + ";");
  }
  return SortedText(std::move(entries));
}

// ---- The write-back of one file, through stand-ins for the system's call ----

// Takes only a data-only write-back of a disk file without parameters, as the call's
// documentation asks; anything else is an invalid parameter, which would show as a full flush.
LONG NTAPI TakesDataOnly(HANDLE file, ULONG flags, PVOID parameters, ULONG parameterSize,
                         IO_STATUS_BLOCK* status) {
  const bool expected = GetFileType(file) == FILE_TYPE_DISK && flags == kFlushFileDataOnly &&
                        parameters == nullptr && parameterSize == 0 && status != nullptr;
  return expected ? 0 : kStatusInvalidParameter;
}

// A file system that has no data-only write-back.
LONG NTAPI RefusesDataOnly(HANDLE /*file*/, ULONG /*flags*/, PVOID /*parameters*/,
                           ULONG /*parameterSize*/, IO_STATUS_BLOCK* /*status*/) {
  return kStatusNotSupported;
}

struct WriteBackCase {
  const char* name;
  FlushBuffersFileEx writeBack;
  bool refuseWriteBack;  // the storage observer refuses the kWriteBack step
  bool succeeds;
  std::vector<StorageStep> steps;
};

TEST(PlatformWindowsFlush, WriteBackOfOneFileTakesTheStepsOfItsMethod) {
  const WriteBackCase cases[] = {
      {"data-only write-back", TakesDataOnly, false, true, {StorageStep::kWriteBack}},
      {"a file system that refuses it: a full flush instead",
       RefusesDataOnly,
       false,
       true,
       {StorageStep::kWriteBack, StorageStep::kSyncFile}},
      {"no such call: a full flush", nullptr, false, true, {StorageStep::kSyncFile}},
      {"a refused write-back is no reason for a full flush",
       TakesDataOnly,
       true,
       false,
       {StorageStep::kWriteBack}},
  };
  for (const WriteBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string path = BackslashFolder(dir) + "staged.tmp";
    int osError = 0;
    {
      const HandleGuard file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_NE(INVALID_HANDLE_VALUE, file.get());
      ASSERT_TRUE(WriteAll(file.get(), "<m/>", 4, &osError));
      StepRecorder recorder(c.refuseWriteBack);
      const ObserverScope scope(&recorder);
      EXPECT_EQ(c.succeeds, WriteBackStaged(file.get(), c.writeBack, path.c_str(), &osError));
      EXPECT_EQ(c.steps, recorder.steps);
      EXPECT_EQ(std::vector<std::string>(c.steps.size(), path), recorder.paths);
      if (!c.succeeds) {
        EXPECT_EQ(EIO, osError);
      }
    }
    EXPECT_EQ("<m/>", ReadFile(dir.path() / "staged.tmp"));
  }
}

TEST(PlatformWindowsFlush, LookupFindsTheCallWhereTheSystemHasIt) {
  EXPECT_EQ(SystemHasDataOnlyWriteBack(), FindDataOnlyWriteBack() != nullptr);
}

// ---- The full flush through a flush file ----

struct FlushFileCase {
  const char* name;
  std::vector<std::string> othersFiles;  // names in the folder that another program made
  const char* subfolder;                 // appended to the folder text: a folder that is missing
  const char* trailing;  // text after the folder part, which the flush must not look at
  bool succeeds;
};

TEST(PlatformWindowsFlush, FlushFileIsNewAndLeavesTheFolderAsItWas) {
  const std::string pid = std::to_string(GetCurrentProcessId());
  const FlushFileCase cases[] = {
      {"a folder with a file in it", {"keep.xml"}, "", "", true},
      {"flush names taken by files of another program",
       {"~finvsort-flush-" + pid + "-0.tmp", "~finvsort-flush-" + pid + "-1.tmp"},
       "",
       "",
       true},
      {"the folder part of a staged file's name", {"keep.xml"}, "", "~finvsort-7-1.tmp", true},
      {"a missing folder", {}, "missing\\", "", false},
  };
  for (const FlushFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    for (const std::string& name : c.othersFiles) {
      WriteFile(dir.path() / name, "theirs");
    }
    const std::string before = Contents(dir.path());
    const std::string folder = BackslashFolder(dir) + c.subfolder;
    const std::string text = folder + c.trailing;
    int osError = 0;
    EXPECT_EQ(c.succeeds, FlushThroughNewFile(text.c_str(), folder.size(), &osError))
        << ErrorText(osError);
    if (!c.succeeds) {
      EXPECT_TRUE(IsMissing(osError)) << ErrorText(osError);
    }
    EXPECT_EQ(before, Contents(dir.path())) << "the flush file is gone, nothing else changed";
  }
}

// ---- A group of staged files, through the system's own calls ----

struct GroupSteps {
  int writeBacks = 0;
  int fullFileFlushes = 0;
  int groupFlushes = 0;
  bool namesAfterGroupFlush = true;
  bool writeBacksBeforeGroupFlush = true;
};

// Stages count files in dir, ends their writing, flushes the folder's file system once and names
// them m0.xml, m1.xml, ...; what the storage observer saw.
GroupSteps RunGroup(const ScopedTempDir& dir, int count) {
  StepRecorder recorder;
  const ObserverScope scope(&recorder);
  const std::string folder = BackslashFolder(dir);
  std::vector<StagedFile> files(static_cast<std::size_t>(count));
  int osError = 0;
  for (int i = 0; i < count; ++i) {
    StagedFile& file = files[static_cast<std::size_t>(i)];
    const std::string content = "<m" + std::to_string(i) + "/>";
    EXPECT_TRUE(file.Create(folder.c_str(), &osError)) << ErrorText(osError);
    EXPECT_TRUE(file.Write(content.data(), content.size(), &osError)) << ErrorText(osError);
    EXPECT_TRUE(file.FinishWriting(&osError)) << ErrorText(osError);
  }
  EXPECT_TRUE(SyncFileSystem(folder.c_str(), &osError)) << ErrorText(osError);
  for (int i = 0; i < count; ++i) {
    const std::string name = folder + "m" + std::to_string(i) + ".xml";
    EXPECT_TRUE(files[static_cast<std::size_t>(i)].Name(name.c_str(), &osError))
        << ErrorText(osError);
  }
  GroupSteps seen;
  seen.writeBacks = recorder.Count(StorageStep::kWriteBack);
  seen.fullFileFlushes = recorder.Count(StorageStep::kSyncFile);
  seen.groupFlushes = recorder.Count(StorageStep::kSyncFileSystem);
  bool flushed = false;
  for (const StorageStep step : recorder.steps) {
    flushed = flushed || step == StorageStep::kSyncFileSystem;
    seen.namesAfterGroupFlush =
        seen.namesAfterGroupFlush && (flushed || step != StorageStep::kName);
    seen.writeBacksBeforeGroupFlush =
        seen.writeBacksBeforeGroupFlush && !(flushed && step == StorageStep::kWriteBack);
  }
  return seen;
}

// The names m0.xml ... with their contents, as Contents gives them.
std::string GroupContents(int count) {
  std::vector<std::string> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    entries.push_back("m" + std::to_string(i) + ".xml=<m" + std::to_string(i) + "/>;");
  }
  return SortedText(std::move(entries));
}

constexpr int kGroupSizes[] = {1, 3, 40};

TEST(PlatformWindowsFlush, GroupIsWrittenBackFileByFileAndFlushedOnce) {
  if (!SystemHasDataOnlyWriteBack()) {
    GTEST_SKIP() << "this system has no NtFlushBuffersFileEx (wine 8 has none), so staged files "
                    "are flushed one by one: see WithoutDataOnlyWriteBackEachFileIsFlushedWhole";
  }
  for (const int count : kGroupSizes) {
    SCOPED_TRACE("a group of " + std::to_string(count));
    ScopedTempDir dir;
    const GroupSteps seen = RunGroup(dir, count);
    EXPECT_EQ(count, seen.writeBacks) << "each file written back";
    EXPECT_EQ(0, seen.fullFileFlushes) << "no device flush for a single file";
    EXPECT_EQ(1, seen.groupFlushes) << "one full flush for the group";
    EXPECT_TRUE(seen.writeBacksBeforeGroupFlush);
    EXPECT_TRUE(seen.namesAfterGroupFlush) << "a name given before its group was flushed";
    EXPECT_EQ(GroupContents(count), Contents(dir.path())) << "no flush file stays";
  }
  // The group flush really makes its file in the folder: a folder that is gone fails it.
  ScopedTempDir dir;
  int osError = 0;
  EXPECT_FALSE(SyncFileSystem((BackslashFolder(dir) + "missing\\").c_str(), &osError));
  EXPECT_TRUE(IsMissing(osError)) << ErrorText(osError);
}

TEST(PlatformWindowsFlush, WithoutDataOnlyWriteBackEachFileIsFlushedWhole) {
  if (SystemHasDataOnlyWriteBack()) {
    GTEST_SKIP() << "this system has NtFlushBuffersFileEx, so the per-file flush is not taken "
                    "here: see GroupIsWrittenBackFileByFileAndFlushedOnce";
  }
  std::printf("[     NOTE ] no NtFlushBuffersFileEx here: checking the per-file flushes\n");
  for (const int count : kGroupSizes) {
    SCOPED_TRACE("a group of " + std::to_string(count));
    ScopedTempDir dir;
    const GroupSteps seen = RunGroup(dir, count);
    EXPECT_EQ(0, seen.writeBacks);
    EXPECT_EQ(count, seen.fullFileFlushes) << "each file flushed whole";
    EXPECT_EQ(1, seen.groupFlushes) << "the group's step, which has nothing left to flush";
    EXPECT_TRUE(seen.namesAfterGroupFlush) << "a name given before its group was flushed";
    EXPECT_EQ(GroupContents(count), Contents(dir.path()));
  }
  // Nothing is left to flush, so no folder is looked at: not even one that is gone.
  ScopedTempDir dir;
  int osError = 0;
  EXPECT_TRUE(SyncFileSystem((BackslashFolder(dir) + "missing\\").c_str(), &osError));
}

}  // namespace
}  // namespace finvsort::platform

#endif  // _WIN32
