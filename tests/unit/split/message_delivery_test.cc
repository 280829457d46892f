// The group commit of message files: staged files get their names only after the flush of their
// group, in staging order; a table that runs out of descriptors is named and tried again; a
// message that cannot be written leaves the table without taking the others with it.
#include "split/delivery/message_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "support/test_support.h"

namespace finvsort::split {
namespace {

namespace fs = std::filesystem;
using config::FolderId;

// Counts the steps of storage that the delivery takes, and lets every one of them happen. With a
// folder to watch, the files named there by the second flush.
class StepCounter : public platform::StorageObserver {
 public:
  StepCounter() = default;
  explicit StepCounter(fs::path watched) : watched_(std::move(watched)) {}
  bool Allow(platform::StorageStep step, const char* /*path*/) override {
    steps.push_back(step);
    if (step == platform::StorageStep::kSyncFileSystem && Count(step) == 2 && !watched_.empty()) {
      for (const auto& entry : fs::directory_iterator(watched_)) {
        namedAtSecondFlush +=
            platform::HasReservedPrefix(entry.path().filename().string().c_str()) ? 0 : 1;
      }
    }
    return true;
  }
  [[nodiscard]] int Count(platform::StorageStep step) const {
    int count = 0;
    for (const platform::StorageStep taken : steps) {
      count += taken == step ? 1 : 0;
    }
    return count;
  }
  std::vector<platform::StorageStep> steps;
  std::size_t namedAtSecondFlush = 0;

 private:
  fs::path watched_;
};

class ObserverScope {
 public:
  explicit ObserverScope(platform::StorageObserver* observer) {
    platform::SetStorageObserver(observer);
  }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;
  ~ObserverScope() { platform::SetStorageObserver(nullptr); }
};

class MessageDelivery : public ::testing::Test {
 protected:
  MessageDelivery() { captured_.SetFolderText(FolderId::kFinvoice, out_.FolderText()); }

  Delivery& delivery() { return captured_.split().delivery; }

  // Stages one message of the name part with the bytes; false when a step failed.
  [[nodiscard]] ResultCode Stage(const std::string& name, const std::string& bytes,
                                 Position position) {
    const PathBuilder base((out_.FolderText() + name).c_str());
    platform::StagedFile* file = nullptr;
    const ResultCode opened =
        delivery().OpenStaged(FolderId::kFinvoice, MessageKind::kFinvoice, base, position, &file);
    if (opened != ResultCode::kOk) {
      return opened;
    }
    int osError = 0;
    if (!file->Write(bytes.data(), bytes.size(), &osError)) {
      return delivery().AbandonStaged(osError, report::MessageId::kFileWriteFailed);
    }
    return delivery().FinishStaged(std::string(64, '0').c_str());  // no journal reads it here
  }

  // The final names in the output folder, sorted: not the temporary names that staged files
  // have where the system gives no unnamed files (Windows, some file systems).
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_.path())) {
      const std::string name = entry.path().filename().string();
      if (!platform::HasReservedPrefix(name.c_str())) {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string WritingLine(const std::string& name) const {
    return "   Skrivs " + out_.FolderText() + name + "\n";
  }

  test::ScopedTempDir out_;
  test::CapturedRun captured_;
};

TEST_F(MessageDelivery, NamesAGroupAfterOneFlushInStagingOrder) {
  StepCounter counter(out_.path());
  const ObserverScope scope(&counter);
  const int messages = kDeliveryGroupSize + 3;
  for (int i = 0; i < messages; ++i) {
    ASSERT_EQ(ResultCode::kOk, Stage(i % 2 == 0 ? "A" : "B", "<m/>", i));
    // Up to the full table nothing has a name: the group is named when the next one is staged
    // (in the other thread, while the next table fills).
    if (i < kDeliveryGroupSize) {
      EXPECT_EQ(0U, Names().size()) << "after message " << i;
    }
  }
  const NamingOutcome named = delivery().NameDue();
  ASSERT_EQ(ResultCode::kOk, named.result);
  EXPECT_EQ(2, counter.Count(platform::StorageStep::kSyncFileSystem)) << "one flush per group";
  EXPECT_EQ(messages, named.namedInSplit);
  EXPECT_EQ(0, named.droppedBehindFailure);
  // The full table's names all came after the first flush and before the second.
  EXPECT_EQ(static_cast<std::size_t>(kDeliveryGroupSize), counter.namedAtSecondFlush);
  delivery().BeginSplit();
  EXPECT_EQ(0, delivery().NameDue().namedInSplit) << "a new split counts from 0";
  EXPECT_EQ(static_cast<std::size_t>(messages), Names().size());
  // The lines come in staging order: A, B, A_1, B_1, ... as the names were given.
  std::string expected = WritingLine("A.xml") + WritingLine("B.xml");
  for (int i = 2; i < messages; ++i) {
    expected += WritingLine((i % 2 == 0 ? "A_" : "B_") + std::to_string(i / 2) + ".xml");
  }
  EXPECT_EQ(expected, captured_.TakeLog());
  // Every name comes after the flush of its group: no kName step before the first flush.
  bool flushed = false;
  for (const platform::StorageStep step : counter.steps) {
    flushed = flushed || step == platform::StorageStep::kSyncFileSystem;
    if (step == platform::StorageStep::kName) {
      ASSERT_TRUE(flushed) << "a name given before its group was flushed";
    }
  }
}

TEST_F(MessageDelivery, NothingWaitingNamesNothingAndFlushesNothing) {
  StepCounter counter;
  const ObserverScope scope(&counter);
  const NamingOutcome named = delivery().NameDue();
  EXPECT_EQ(ResultCode::kOk, named.result);
  EXPECT_TRUE(counter.steps.empty());
  EXPECT_EQ(0, named.namedInSplit);
}

TEST_F(MessageDelivery, AbandonedMessageLeavesTheTableAndTheOthersAreNamed) {
  ASSERT_EQ(ResultCode::kOk, Stage("A", "<a/>", 0));
  ASSERT_EQ(ResultCode::kOk, Stage("B", "<b/>", 10));
  const PathBuilder base((out_.FolderText() + "C").c_str());
  platform::StagedFile* file = nullptr;
  ASSERT_EQ(ResultCode::kOk,
            delivery().OpenStaged(FolderId::kFinvoice, MessageKind::kFinvoice, base, 20, &file));
  constexpr int kFailure = 5;  // EIO on both systems
  EXPECT_EQ(ResultCode::kIoFailed,
            delivery().AbandonStaged(kFailure, report::MessageId::kFileWriteFailed));
  EXPECT_EQ((std::vector<std::string>{"A.xml", "B.xml"}), Names()) << "no file of C";
  EXPECT_EQ(2, std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()))
      << "and no temporary file left of it";
  EXPECT_EQ(WritingLine("A.xml") + WritingLine("B.xml") + WritingLine("C.xml") + "   " +
                platform::ErrorText(kFailure) + "\n   Inskrivning i filen misslyckades.\n",
            captured_.TakeLog());
  // The table is empty and usable again.
  ASSERT_EQ(ResultCode::kOk, Stage("C", "<c/>", 20));
  const NamingOutcome named = delivery().NameDue();
  ASSERT_EQ(ResultCode::kOk, named.result);
  EXPECT_EQ(3, named.namedInSplit);
  EXPECT_EQ((std::vector<std::string>{"A.xml", "B.xml", "C.xml"}), Names());
}

// Refuses every name: the first naming of a group fails, as a full or broken disk makes it.
class NameRefuser : public platform::StorageObserver {
 public:
  bool Allow(platform::StorageStep step, const char* /*path*/) override {
    return step != platform::StorageStep::kName;
  }
};

// A group named in the delivery's second thread fails while the next is staged: the messages
// staged behind it are dropped, and the log holds what naming each group before staging the next
// gives, the first failure and nothing after it.
TEST_F(MessageDelivery, FailureOfAGroupInFlightDropsWhatWasStagedBehindIt) {
  delivery().LimitGroupSize(2);
  NameRefuser refuser;
  const ObserverScope scope(&refuser);
  ASSERT_EQ(ResultCode::kOk, Stage("A", "<a/>", 0));
  ASSERT_EQ(ResultCode::kOk, Stage("B", "<b/>", 10));
  ASSERT_EQ(ResultCode::kOk, Stage("C", "<c/>", 20)) << "A and B go to the other thread";
  ASSERT_EQ(ResultCode::kOk, Stage("D", "<d/>", 30));
  const NamingOutcome failed = delivery().NameDue();
  EXPECT_EQ(ResultCode::kCannotOpen, failed.result);
  EXPECT_EQ(2, failed.droppedBehindFailure) << "C and D were staged behind it";
  const NamingOutcome after = delivery().NameDue();
  EXPECT_EQ(ResultCode::kOk, after.result) << "nothing waits any more";
  EXPECT_EQ(0, after.namedInSplit);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(0, std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()))
      << "no temporary file left";
  constexpr int kRefused = 5;  // EIO on both systems, as the platform gives a refused step
  EXPECT_EQ(WritingLine("A.xml") + "   " + platform::ErrorText(kRefused) + "\n   " +
                report::MessageText(report::MessageId::kFileOpenFailed) + "\n",
            captured_.TakeLog());
}

// The same failure with nothing staged behind it comes out of the next naming, as it would have
// from naming the full table then.
TEST_F(MessageDelivery, FailureOfAGroupInFlightWithNothingBehindComesFromTheNextNaming) {
  delivery().LimitGroupSize(2);
  NameRefuser refuser;
  const ObserverScope scope(&refuser);
  ASSERT_EQ(ResultCode::kOk, Stage("A", "<a/>", 0));
  ASSERT_EQ(ResultCode::kOk, Stage("B", "<b/>", 10));
  const PathBuilder base((out_.FolderText() + "C").c_str());
  platform::StagedFile* file = nullptr;
  ASSERT_EQ(ResultCode::kOk,
            delivery().OpenStaged(FolderId::kFinvoice, MessageKind::kFinvoice, base, 20, &file))
      << "A and B go to the other thread as C is opened";
  ASSERT_TRUE(file != nullptr) << "nothing staged behind it yet";
  EXPECT_EQ(ResultCode::kCannotOpen,
            delivery().AbandonStaged(5, report::MessageId::kFileWriteFailed))
      << "the abandoned message reports nothing of its own";
  EXPECT_EQ(WritingLine("A.xml") + "   " + platform::ErrorText(5) + "\n   " +
                report::MessageText(report::MessageId::kFileOpenFailed) + "\n",
            captured_.TakeLog());
}

#ifndef _WIN32
// Lowers the limit of open files for one scope, to the files open now and room for a few.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t room) {
    valid_ = getrlimit(RLIMIT_NOFILE, &previous_) == 0;
    rlim_t open = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++open;
    }
    rlimit lowered = previous_;
    lowered.rlim_cur = open + room;
    valid_ = valid_ && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;
  ~OpenFileLimit() { (void)setrlimit(RLIMIT_NOFILE, &previous_); }
  [[nodiscard]] bool valid() const { return valid_; }

 private:
  rlimit previous_{};
  bool valid_ = false;
};

TEST_F(MessageDelivery, RunningOutOfDescriptorsNamesWhatWaitsAndGoesOn) {
  constexpr int kMessages = 40;
  // The log is open before the shortage, as a run's is from its first report on: opening it takes
  // two descriptors at once (its folder, walked, and the file made there).
  ASSERT_EQ(ResultCode::kOk, Stage("M", "<m/>", 0));
  ASSERT_EQ(ResultCode::kOk, delivery().NameDue().result);
  {
    const OpenFileLimit limit(12);
    ASSERT_TRUE(limit.valid());
    for (int i = 1; i < kMessages; ++i) {
      ASSERT_EQ(ResultCode::kOk, Stage("M", "<m/>", i)) << "message " << i;
    }
    const NamingOutcome named = delivery().NameDue();
    ASSERT_EQ(ResultCode::kOk, named.result);
    EXPECT_EQ(kMessages, named.namedInSplit);
  }
  ASSERT_EQ(static_cast<std::size_t>(kMessages), Names().size());
  std::string expected = WritingLine("M.xml");
  for (int i = 1; i < kMessages; ++i) {
    expected += WritingLine("M_" + std::to_string(i) + ".xml");
  }
  EXPECT_EQ(expected, captured_.TakeLog()) << "every message once, in order, no failure";
}
#endif

}  // namespace
}  // namespace finvsort::split
