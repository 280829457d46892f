// Power loss with the delivery history and the resend guard. The history's file system keeps its
// own order: a commit may reach the disk before the flush that makes the folders' names durable
// (the history ahead), or only its last waited-for commit may be there (the history behind). A
// run cut at any flush, either way, and the run that resumes it must leave no row saying that a
// missing file was written, every message at least once, and a batch sent again, under its name
// or another, delivered by none of its messages.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "platform/platform.h"
#include "split/delivery/message_delivery.h"
#include "split/source_files.h"
#include "support/power_cut.h"
#include "support/test_support.h"
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#endif
#include <cstdio>
#include <cstring>

namespace finvsort::split {
namespace {

namespace fs = std::filesystem;
using platform::StorageStep;
using test::Tree;

constexpr const char* kFolders[kFolderCount] = {"in",  "in/arkiv",  "fak",  "fak/arkiv",
                                                "ack", "ack/arkiv", "info", "info/arkiv"};
constexpr int kMessageCount = 7;  // groups of two: three full ones and one of a single message

std::string Message(int index) {
  if (index % 3 == 2) {
    return "<?xml version=\"1.0\"?>\r\n<Finvoiceack>ack " + std::to_string(index) +
           "</Finvoiceack>";
  }
  return "<?xml version=\"1.0\"?>\r\n<Finvoice><SellerPartyDetails><SellerOrganisationName>Seller" +
         std::to_string(index) +
         "</SellerOrganisationName></SellerPartyDetails><InvoiceDetails><InvoiceDate>20261223"
         "</InvoiceDate></InvoiceDetails></Finvoice>";
}

std::string Batch() {
  std::string batch;
  for (int i = 0; i < kMessageCount; ++i) {
    batch += Message(i) + "\r\n";
  }
  return batch;
}

// The history's files as they stand: the database and its write-ahead log.
struct HistoryFiles {
  std::optional<std::string> database;
  std::optional<std::string> log;
};

HistoryFiles ReadHistoryFiles(const fs::path& database) {
  HistoryFiles files;
  const fs::path log = database.string() + "-wal";
  if (fs::exists(database)) {
    files.database = test::ReadFile(database);
  }
  if (fs::exists(log)) {
    files.log = test::ReadFile(log);
  }
  return files;
}

void WriteHistoryFiles(const fs::path& database, const HistoryFiles& files) {
  const fs::path log = database.string() + "-wal";
  fs::remove(database);
  fs::remove(log);
  fs::remove(database.string() + "-shm");  // rebuilt from the log at the next open
  if (files.database) {
    test::WriteFile(database, *files.database);
  }
  if (files.log) {
    test::WriteFile(log, *files.log);
  }
}

// The power cut, which also keeps the history's files as they stood before the last flush of the
// folders: the history behind them, the rows of the groups named since lost. (The history ahead
// of them is the history as the cut run leaves it: every commit of that run, also those made
// while the flush that fails would still have been running, is taken to be on the disk.)
class HistoryCut : public test::PowerCut {
 public:
  HistoryCut(const fs::path& root, fs::path database, int cutAt)
      : PowerCut(root, cutAt, "boot-1"), database_(std::move(database)) {
    beforeLastFlush_ = ReadHistoryFiles(database_);
  }

  bool Allow(StorageStep step, const char* path) override {
    const bool cutBefore = cut();
    if (!cutBefore && step == StorageStep::kSyncFileSystem) {
      beforeLastFlush_ = ReadHistoryFiles(database_);
    }
    if (cutBefore && !atCut_) {
      atCut_ = ReadHistoryFiles(database_);
    }
    const bool allowed = PowerCut::Allow(step, path);
    if (allowed && step == StorageStep::kSyncFileSystem) {
      flushSteps_.push_back(steps() - 1);
    }
    return allowed;
  }

  const HistoryFiles& beforeLastFlush() const { return beforeLastFlush_; }
  const std::vector<int>& flushSteps() const { return flushSteps_; }
  // The history's files as they stood when the first step was refused, as a kill or the power
  // would have left them (what the run's end commits in process comes after and is not in them);
  // as they stand now when no step was refused.
  HistoryFiles atCut() const { return atCut_ ? *atCut_ : ReadHistoryFiles(database_); }

 private:
  fs::path database_;
  HistoryFiles beforeLastFlush_;
  std::optional<HistoryFiles> atCut_;
  std::vector<int> flushSteps_;
};

class PowerLossWithHistory : public ::testing::Test {
 protected:
  // One run over the source folder with the history and the resend guard, in groups of two.
  ResultCode Run() {
    test::PreparedRun run(root_, kFolders);
    config::RunConfig& config = run.config();
    const std::string text = database_.generic_string();
    text.copy(config.HistoryFile, sizeof config.HistoryFile - 1);
    config.SkipResentMessages = 1;
    history::History& history = run.run().history;
    ResultCode result = history.Open(config, run.reporter(), "test");
    if (result != ResultCode::kOk) {
      return result;
    }
    run.split().UseRecorder(history);
    run.split().delivery.LimitGroupSize(2);
    result = ProcessSourcePattern(run.split(), "*.txt");
    return history.EndRun(result);
  }

  void Start() {
    test::WriteTree(root_.path(), {{"in/a.txt", Batch()}}, kFolders);
    WriteHistoryFiles(database_, {});
  }

  // The history in its own file system (a tmpfs mount). false, with the reason, when none can
  // be had.
  bool UseHistoryApart(std::string& reason) {
#ifdef _WIN32
    reason = "no second volume can be mounted for the Windows build";
    return false;
#else
    if (geteuid() != 0) {
      reason = "a second file system (a tmpfs mount) needs root";
      return false;
    }
    const fs::path out = root_.path() / "out";
    fs::create_directories(out);
    if (mount("tmpfs", out.c_str(), "tmpfs", 0, "size=8m") != 0) {
      reason = std::string("the tmpfs mount failed: ") + std::strerror(errno);
      return false;
    }
    mounted_ = out;
    database_ = out / "historik.db";
    return true;
#endif
  }

  ~PowerLossWithHistory() override {
#ifndef _WIN32
    if (!mounted_.empty()) {
      (void)umount2(mounted_.c_str(), MNT_DETACH);
    }
#endif
  }

  // The message files in the output folders, by content.
  std::map<std::string, int> MessageFiles() const {
    std::map<std::string, int> found;
    for (const char* folder : {"fak", "ack", "info"}) {
      for (const auto& entry : fs::directory_iterator(root_.path() / folder)) {
        if (entry.is_regular_file()) {
          ++found[test::ReadFile(entry.path())];
        }
      }
    }
    return found;
  }

  // The paths of the rows that say their message was written.
  std::vector<std::string> WrittenPaths() const {
    std::vector<std::string> paths;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database_.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      ADD_FAILURE() << "the history cannot be opened";
      sqlite3_close(db);
      return paths;
    }
    sqlite3_stmt* statement = nullptr;
    const char* query =
        "SELECT path FROM messages WHERE outcome IN ('written', 'already_written') UNION ALL "
        "SELECT path FROM pending_messages WHERE outcome IN ('written', 'already_written')";
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        paths.emplace_back(text != nullptr ? text : "");
      }
    } else {
      ADD_FAILURE() << sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return paths;
  }

  // No row tells of a missing file (none does when there is no history yet).
  void CheckRowsHaveTheirFiles() {
    if (!fs::exists(database_)) {
      return;
    }
    for (std::string path : WrittenPaths()) {
      std::replace(path.begin(), path.end(), '\\', '/');  // the tool's separator
      EXPECT_TRUE(fs::exists(path)) << "the history says written, the file is missing: " << path;
    }
  }

  // After the resumed run: no row tells of a missing file, and every message is there.
  void CheckResumed() {
    CheckRowsHaveTheirFiles();
    const std::map<std::string, int> found = MessageFiles();
    for (int i = 0; i < kMessageCount; ++i) {
      const auto it = found.find(Message(i) + "\r\n");
      EXPECT_TRUE(it != found.end()) << "lost: message " << i;
    }
  }

  // The batch sent again under its name and under another: none of its messages is delivered.
  void CheckSentAgain() {
    const std::map<std::string, int> before = MessageFiles();
    for (const char* name : {"in/a.txt", "in/b.txt"}) {
      SCOPED_TRACE(std::string("sent again as ") + name);
      test::WriteFile(root_.path() / name, Batch());
      test::AllowAll allow("boot-2");
      const test::ObserverScope scope(&allow);
      EXPECT_EQ(ResultCode::kOk, Run());
      EXPECT_EQ(before, MessageFiles()) << "delivered twice";
    }
  }

  void CutAtEveryFlush() {
    std::vector<int> flushes;
    {
      Start();
      HistoryCut counter(root_.path(), database_, 1 << 30);
      const test::ObserverScope scope(&counter);
      ASSERT_EQ(ResultCode::kOk, Run());
      flushes = counter.flushSteps();
    }
    ASSERT_GT(flushes.size(), 3u);
    struct Order {
      bool historyAhead;
      test::PowerCut::Since kept;
      const char* why;
    };
    const Order kOrders[] = {
        {true, test::PowerCut::Since::kNothing, "the history ahead of the folders"},
        {false, test::PowerCut::Since::kNames, "the history behind the folders"},
    };
    for (const Order& order : kOrders) {
      for (const int flush : flushes) {
        SCOPED_TRACE(std::string(order.why) + ", the power lost at step " + std::to_string(flush));
        Start();
        {
          HistoryCut cut(root_.path(), database_, flush);
          const test::ObserverScope scope(&cut);
          (void)Run();
          const HistoryFiles left =
              order.historyAhead ? ReadHistoryFiles(database_) : cut.beforeLastFlush();
          test::WriteTree(root_.path(), cut.AfterPowerLoss(order.kept), kFolders);
          test::RenewJournalIdentity(root_.path() / "in", root_.FolderText() + "in/a.txt");
          WriteHistoryFiles(database_, left);
        }
        {
          test::AllowAll allow("boot-2");
          const test::ObserverScope scope(&allow);
          EXPECT_EQ(ResultCode::kOk, Run());
        }
        CheckResumed();
        CheckSentAgain();
        if (HasFailure()) {
          return;  // one broken cut tells enough
        }
      }
    }
  }

  // The tree below root without the history's files.
  Tree FoldersTree() const {
    Tree tree = test::ReadTree(root_.path());
    std::erase_if(tree, [&](const auto& entry) {
      return entry.first.rfind(database_.filename().string(), 0) == 0;
    });
    return tree;
  }

  test::ScopedTempDir root_;
  fs::path database_ = root_.path() / "historik.db";
  fs::path mounted_;
};

TEST_F(PowerLossWithHistory, HistoryBesideTheFoldersNeverGetsAheadOfThem) {
  CutAtEveryFlush();
}

// The sweep over every step of a run, as without a history: a run killed or its power lost after
// any step, the history left as it stood at the cut or before the last flush of the folders, and
// the disk as the power loss left it. Neither then nor after the run that resumes it does a row
// say written of a missing file; that run leaves every message once, and only where the power loss
// kept names that the history lost the rows of, some twice within the bound of the sweep without a
// history.
TEST_F(PowerLossWithHistory, EveryCutOfARunWithTheGuardLosesNothingAndRepeatsWithinTheBound) {
  Start();
  int steps = 0;
  {
    HistoryCut counter(root_.path(), database_, 1 << 30);
    const test::ObserverScope scope(&counter);
    ASSERT_EQ(ResultCode::kOk, Run());
    steps = counter.steps();
  }
  ASSERT_GT(steps, 10);
  std::vector<std::string> messages;  // each as its file holds it
  messages.reserve(kMessageCount);
  for (int i = 0; i < kMessageCount; ++i) {
    messages.push_back(Message(i) + "\r\n");
  }
  using Since = test::PowerCut::Since;
  // Where the history stands after the cut: as it stood at the cut (a kill or the power, which
  // stop the run there); as it stood before the last flush of the folders (its own file system
  // behind theirs); or as the cut run left it (a flush refused, and the run went on to its end
  // before the power went).
  enum class Left { kAtCut, kBeforeLastFlush, kAsLeft };
  // Only names that no flush covered, kept by the power loss while the history lost their rows,
  // may come twice: within the bound of the group being named. Else each message comes once.
  struct Mode {
    bool powerLoss;
    Left history;
    Since kept;
    bool onceEach;
    const char* why;
  };
  const Mode kModes[] = {
      {false, Left::kAtCut, Since::kNothing, true, "process killed"},
      {true, Left::kAtCut, Since::kNothing, true, "power lost, the history as at the cut"},
      {true, Left::kBeforeLastFlush, Since::kNothing, true,
       "power lost, the history before the last flush"},
      {true, Left::kAsLeft, Since::kNothing, true, "power lost, the history as the run left it"},
      {true, Left::kAtCut, Since::kNames, true,
       "power lost, later names kept, the history as at the cut"},
      {true, Left::kBeforeLastFlush, Since::kNames, false,
       "power lost, later names kept, the history before the flush"},
      {true, Left::kAtCut, Since::kJournalRemoval, true,
       "power lost, a later journal removal kept"},
  };
  for (const Mode& mode : kModes) {
    int repeats = 0;
    for (int cutAt = 0; cutAt <= steps; ++cutAt) {
      SCOPED_TRACE(std::string(mode.why) + " after step " + std::to_string(cutAt));
      Start();
      int bound = 0;
      {
        HistoryCut cut(root_.path(), database_, cutAt);
        const test::ObserverScope scope(&cut);
        (void)Run();
        const HistoryFiles left = mode.history == Left::kAtCut ? cut.atCut()
                                  : mode.history == Left::kBeforeLastFlush
                                      ? cut.beforeLastFlush()
                                      : ReadHistoryFiles(database_);
        if (mode.powerLoss) {
          test::WriteTree(root_.path(), cut.AfterPowerLoss(mode.kept), kFolders);
          test::RenewJournalIdentity(root_.path() / "in", root_.FolderText() + "in/a.txt");
          bound = mode.onceEach ? 0 : cut.unconfirmedNames();
        }
        WriteHistoryFiles(database_, left);
      }
      CheckRowsHaveTheirFiles();
      {
        test::AllowAll allow(mode.powerLoss ? "boot-2" : "boot-1");
        const test::ObserverScope scope(&allow);
        EXPECT_EQ(ResultCode::kOk, Run());
      }
      CheckResumed();
      repeats +=
          test::CheckFinishedTree(FoldersTree(), messages, Batch(), "in/", "in/arkiv/", bound);
      if (HasFailure()) {
        return;  // one broken cut tells enough
      }
    }
    std::printf("%s: %d cuts, %d messages delivered twice\n", mode.why, steps + 1, repeats);
  }
}

TEST_F(PowerLossWithHistory, HistoryOnAFileSystemOfItsOwnNeverGetsAheadOfTheFolders) {
  std::string reason;
  if (!UseHistoryApart(reason)) {
    GTEST_SKIP() << reason;
  }
  CutAtEveryFlush();
}

}  // namespace
}  // namespace finvsort::split
