// The pipeline where its threads live: the history and the resend guard on, groups of two, and the
// naming thread held back at each flush while the splitter stages the next table. The lines, the
// files and the history's rows must be those of the same run whose naming is never held, and a
// copy of a message within the batch, in its own table or the next, is skipped once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "platform/platform.h"
#include "split/source_files.h"
#include "support/power_cut.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

namespace fs = std::filesystem;
using platform::StorageStep;

constexpr const char* kFolders[kFolderCount] = {"in",  "in/arkiv",  "fak",  "fak/arkiv",
                                                "ack", "ack/arkiv", "info", "info/arkiv"};

std::string Invoice(int seller) {
  return "<?xml version=\"1.0\"?>\r\n<Finvoice><SellerPartyDetails><SellerOrganisationName>Seller" +
         std::to_string(seller) +
         "</SellerOrganisationName></SellerPartyDetails><InvoiceDetails><InvoiceDate>20261223"
         "</InvoiceDate></InvoiceDetails></Finvoice>\r\n";
}

// Eleven messages in tables of two: a copy right behind its original (the same table), a copy two
// tables on (after the original's table flew), and feedback between them.
std::string Batch() {
  std::string batch;
  for (const int seller : {1, 1, 2, 3, 4, 2, 5, 6, 7}) {
    batch += Invoice(seller);
  }
  batch += "<?xml version=\"1.0\"?>\r\n<Finvoiceack>ack</Finvoiceack>\r\n";
  batch += Invoice(8);
  return batch;
}

// Holds the naming thread back at each flush it makes, and notes whether the splitter staged (or
// wrote) a message between that flush and the flown table's first name. (Observers are called one
// at a time: the splitter's step waits for the hold to end, and comes before the names.)
class NamingHolder : public platform::StorageObserver {
 public:
  explicit NamingHolder(bool hold) : hold_(hold), splitter_(std::this_thread::get_id()) {}
  bool Allow(StorageStep step, const char* /*path*/) override {
    const bool onSplitter = std::this_thread::get_id() == splitter_;
    if (!onSplitter && step == StorageStep::kSyncFileSystem) {
      flying_ = true;
      if (hold_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else if (!onSplitter && step == StorageStep::kName) {
      flying_ = false;
    } else if (onSplitter && flying_ &&
               (step == StorageStep::kStage || step == StorageStep::kWrite)) {
      stagedWhileHeld_ = true;
    }
    return true;
  }
  [[nodiscard]] bool stagedWhileHeld() const { return stagedWhileHeld_; }

 private:
  bool hold_;
  std::thread::id splitter_;
  bool flying_ = false;  // between a flush of the naming thread and its next name
  bool stagedWhileHeld_ = false;
};

struct RunResult {
  ResultCode result = ResultCode::kOk;
  std::string log;
  std::map<std::string, std::string> files;  // path below the root, bytes
  std::vector<std::string> rows;             // outcome, path and repeated row of each message
  bool stagedWhileHeld = false;
};

std::vector<std::string> MessageRows(const fs::path& database) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "the history cannot be opened";
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  const char* query =
      "SELECT outcome || ' ' || coalesce(path, '') || ' ' || coalesce(repeats, '') "
      "FROM messages ORDER BY position";
  if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

RunResult RunOnce(bool holdNaming) {
  test::ScopedTempDir root;
  test::WriteTree(root.path(), {{"in/a.txt", Batch()}}, kFolders);
  RunResult outcome;
  const fs::path database = root.path() / "historik.db";
  {
    test::PreparedRun run(root, kFolders);
    config::RunConfig& config = run.config();
    database.generic_string().copy(config.HistoryFile, sizeof config.HistoryFile - 1);
    config.SkipResentMessages = 1;
    history::History& history = run.run().history;
    EXPECT_EQ(ResultCode::kOk, history.Open(config, run.reporter(), "test"));
    run.split().UseRecorder(history);
    run.split().delivery.LimitGroupSize(2);
    NamingHolder holder(holdNaming);
    {
      const test::ObserverScope scope(&holder);
      outcome.result = ProcessSourcePattern(run.split(), "*.txt");
    }
    outcome.result = history.EndRun(outcome.result);
    outcome.stagedWhileHeld = holder.stagedWhileHeld();
    outcome.log = run.TakeLog();
  }
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
    const std::string below = fs::relative(entry.path(), root.path()).generic_string();
    if (entry.is_regular_file() && below.rfind("historik.db", 0) != 0) {
      outcome.files[below] = test::ReadFile(entry.path());
    }
  }
  outcome.rows = MessageRows(database);
  // The root's own name differs between the two runs.
  for (std::string* text : {&outcome.log}) {
    for (std::size_t at = text->find(root.FolderText()); at != std::string::npos;
         at = text->find(root.FolderText())) {
      text->replace(at, root.FolderText().size(), "ROOT/");
    }
  }
  for (std::string& row : outcome.rows) {
    for (std::size_t at = row.find(root.FolderText()); at != std::string::npos;
         at = row.find(root.FolderText())) {
      row.replace(at, root.FolderText().size(), "ROOT/");
    }
  }
  return outcome;
}

TEST(DeliveryPipeline, NamingHeldBackWhileTheNextTableIsStagedChangesNothing) {
  const RunResult free = RunOnce(false);
  const RunResult held = RunOnce(true);
  ASSERT_EQ(ResultCode::kOk, free.result);
  ASSERT_EQ(ResultCode::kOk, held.result);
  EXPECT_TRUE(held.stagedWhileHeld) << "the next table was not staged while one flew";
  EXPECT_EQ(free.log, held.log);
  EXPECT_EQ(free.files, held.files);
  EXPECT_EQ(free.rows, held.rows);
  // Eleven messages, two of them copies of earlier ones: nine files, eleven rows.
  std::size_t messageFiles = 0;
  for (const auto& [path, bytes] : held.files) {
    messageFiles += path.rfind("fak/", 0) == 0 || path.rfind("ack/", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(9U, messageFiles);
  ASSERT_EQ(11U, held.rows.size());
  int resent = 0;
  for (const std::string& row : held.rows) {
    resent += row.rfind("resent", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(2, resent) << "each copy skipped once";
}

}  // namespace
}  // namespace finvsort::split
