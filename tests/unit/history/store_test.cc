// The history database: its schema version, one row per message of a source's handling, the
// resend lookup, and the run's report joined from its parts in order.
#include "history/store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace finvsort::history {
namespace {

class StoreTest : public ::testing::Test {
 protected:
  std::string Path() const { return (dir_.path() / "historik.db").string(); }

  void OpenNew() { OpenNew(store_); }

  // A new history in store, with a run and a source.
  void OpenNew(Store& store) {
    StoreError error;
    ASSERT_EQ(store.Open(Path().c_str(), true, error), Store::OpenOutcome::kOpened) << error.text;
    RunRow run;
    run.started = "2026-12-24T10:00:00Z";
    ASSERT_TRUE(store.Begin(false, error));
    ASSERT_TRUE(store.InsertRun(run, run_, error));
    SourceRow source;
    source.run = run_;
    source.identity = "1:2:3:4:5";
    source.path = "In\\bank.txt";
    source.recorded = run.started;
    ASSERT_TRUE(store.UpsertSource(source, source_, error));
    ASSERT_TRUE(store.Commit(error));
  }

  MessageRow Message(Position position, const char* path, const char* sha256) const {
    MessageRow row;
    row.run = run_;
    row.source = source_;
    row.position = position;
    row.length = 10;
    row.kind = "Finvoice";
    row.path = path;
    row.sha256 = sha256;
    row.outcome = "written";
    row.recorded = "2026-12-24T10:00:01Z";
    return row;
  }

  // The row straight into messages, as a source's end moves it there (inside a transaction).
  [[nodiscard]] bool Record(const MessageRow& row, StoreError& error) {
    return store_.AppendPending(row, error) && store_.MovePending(error);
  }

  test::ScopedTempDir dir_;
  Store store_;
  std::int64_t run_ = 0;
  std::int64_t source_ = 0;
};

TEST_F(StoreTest, TheExportOpensOnlyAHistoryThatExists) {
  const struct {
    const char* name;
    bool make;       // a run made the history first
    bool emptyFile;  // an empty file stands there
    Store::OpenOutcome outcome;
  } cases[] = {
      {"missing", false, false, Store::OpenOutcome::kFailed},
      {"an empty file", false, true, Store::OpenOutcome::kEmpty},
      {"made by a run", true, false, Store::OpenOutcome::kOpened},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(Path());
    if (c.make) {
      Store writer;
      StoreError error;
      ASSERT_EQ(writer.Open(Path().c_str(), true, error), Store::OpenOutcome::kOpened);
    }
    if (c.emptyFile) {
      test::WriteFile(Path(), "");
    }
    Store reader;
    StoreError error;
    EXPECT_EQ(reader.OpenForExport(Path().c_str(), error), c.outcome) << c.name;
    EXPECT_EQ(reader.IsOpen(), c.outcome == Store::OpenOutcome::kOpened) << c.name;
  }
}

TEST_F(StoreTest, OneRowPerMessageOfAHandlingAndTheResendLookupLeavesItselfOut) {
  OpenNew();
  StoreError error;
  ASSERT_TRUE(store_.Begin(false, error));
  ASSERT_TRUE(Record(Message(0, "F\\a.xml", "aa"), error));
  // The same message recorded again (named once more after a power cut took the journal's
  // confirmation of it): one row, the first, which is never replaced.
  ASSERT_TRUE(Record(Message(0, "F\\a_1.xml", "aa"), error));
  ASSERT_TRUE(Record(Message(100, "F\\b.xml", "bb"), error));
  ASSERT_TRUE(store_.Commit(error));
  bool has = false;
  ASSERT_TRUE(store_.HasMessage(source_, 0, has, error));
  EXPECT_TRUE(has);
  ASSERT_TRUE(store_.HasMessage(source_, 50, has, error));
  EXPECT_FALSE(has);

  const struct {
    const char* sha256;
    Position position;
    bool found;
    const char* path;
  } cases[] = {
      {"aa", 0, false, ""},           // the message itself is no earlier one
      {"aa", 200, true, "F\\a.xml"},  // another message of the same bytes
      {"bb", 0, true, "F\\b.xml"},
      {"cc", 0, false, ""},
  };
  for (const auto& c : cases) {
    EarlierMessage earlier;
    bool found = false;
    ASSERT_TRUE(store_.FindWritten(c.sha256, source_, c.position, earlier, found, error));
    EXPECT_EQ(found, c.found) << c.sha256 << " at " << c.position;
    if (found) {
      EXPECT_STREQ(earlier.path, c.path);
    }
  }
}

// Rows of runs of an earlier program, which committed a group's rows before the flush of its
// names, are trusted only when their run reached its end; every row of a later run is.
TEST_F(StoreTest, TheGuardTrustsAnEarlierProgramsRowsOnlyFromRunsThatEnded) {
  OpenNew();  // run 1, of the earlier program: it ends below
  StoreError error;
  const std::int64_t ended = run_;
  RunRow later;
  later.started = "2026-12-25T10:00:00Z";
  std::int64_t cut = 0;
  std::int64_t current = 0;
  ASSERT_TRUE(store_.Begin(false, error));
  ASSERT_TRUE(Record(Message(0, "F\\a.xml", "aa"), error));
  ASSERT_TRUE(store_.EndRun(ended, "2026-12-24T10:05:00Z", 0, 0, error));
  ASSERT_TRUE(store_.InsertRun(later, cut, error));  // run 2: a power cut stopped it
  run_ = cut;
  ASSERT_TRUE(Record(Message(100, "F\\b.xml", "bb"), error));
  ASSERT_TRUE(store_.InsertRun(later, current, error));  // run 3, of this program
  ASSERT_TRUE(store_.NoteRowOrder(current, error));
  ASSERT_TRUE(store_.NoteRowOrder(current + 1, error));  // the first run noted stays
  run_ = current;
  ASSERT_TRUE(Record(Message(200, "F\\c.xml", "cc"), error));
  ASSERT_TRUE(store_.Commit(error));
  const struct {
    const char* sha256;
    bool found;
  } cases[] = {{"aa", true}, {"bb", false}, {"cc", true}};
  for (const auto& c : cases) {
    EarlierMessage earlier;
    bool found = false;
    ASSERT_TRUE(store_.FindWritten(c.sha256, source_, 1000, earlier, found, error));
    EXPECT_EQ(found, c.found) << c.sha256;
  }
}

// A file's row is taken up again by its identity only when its handling is resumed: a new handling
// of the same identity (another file on the freed inode, its size and time alike) lets the earlier
// row keep its messages and record, and the guard finds those as earlier ones.
TEST_F(StoreTest, ANewHandlingOfAnIdentityHasARowOfItsOwn) {
  OpenNew();
  StoreError error;
  ASSERT_TRUE(store_.Begin(false, error));
  ASSERT_TRUE(Record(Message(0, "F\\a.xml", "aa"), error));
  ASSERT_TRUE(store_.SetSourceOutcome(source_, "archived", 0, "In\\Arkiv\\bank.txt", nullptr,
                                      "2026-12-24T10:00:02Z", error));
  SourceRow source;
  source.run = run_;
  source.identity = "1:2:3:4:5";
  source.path = "In\\bank.txt";
  source.recorded = "2026-12-24T10:00:03Z";
  const std::int64_t first = source_;
  std::int64_t id = 0;
  ASSERT_TRUE(store_.UpsertSource(source, id, error));
  EXPECT_EQ(id, first) << "a resumed handling takes up its row";
  ASSERT_TRUE(store_.ReleaseIdentity(source.identity, 0, error));
  ASSERT_TRUE(store_.UpsertSource(source, id, error));
  EXPECT_NE(id, first) << "a new handling has a row of its own";
  const std::int64_t second = id;
  MessageRow again = Message(0, "F\\a_1.xml", "aa");
  again.source = second;
  ASSERT_TRUE(Record(again, error));
  // Its own handling's row, committed before a rollback, stays its row.
  ASSERT_TRUE(store_.ReleaseIdentity(source.identity, second, error));
  ASSERT_TRUE(store_.UpsertSource(source, id, error));
  EXPECT_EQ(id, second);
  ASSERT_TRUE(store_.Commit(error));

  EarlierMessage earlier;
  bool found = false;
  ASSERT_TRUE(store_.FindWritten("aa", second, 0, earlier, found, error));
  EXPECT_TRUE(found) << "the earlier file's message is no message of this one";
  EXPECT_STREQ(earlier.path, "F\\a.xml");
  ASSERT_TRUE(store_.StartExport({}, error));
  const char* fields[kExportColumns] = {};
  std::string paths;
  int status = 0;
  while ((status = store_.NextExportRow(fields, error)) == 1) {
    paths += std::string(fields[6]) + " ";
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(paths, "F\\a_1.xml F\\a.xml ");
}

// The rows of a source wait in pending_messages: seen by the lookup of a message recorded before,
// and moved into messages in the order they came, a later record of a message dropped beside the
// first, once the source ends.
TEST_F(StoreTest, PendingRowsMoveIntoMessagesInTheirOrder) {
  OpenNew();
  StoreError error;
  ASSERT_TRUE(store_.Begin(false, error));
  ASSERT_TRUE(Record(Message(0, "F\\a.xml", "aa"), error));
  ASSERT_TRUE(store_.AppendPending(Message(100, "F\\b.xml", "bb"), error));
  ASSERT_TRUE(store_.AppendPending(Message(0, "F\\a_1.xml", "aa"), error));  // a.xml stays
  ASSERT_TRUE(store_.AppendPending(Message(100, "F\\b_1.xml", "bb"), error));
  ASSERT_TRUE(store_.Commit(error));
  const struct {
    Position position;
    bool has;
  } cases[] = {{0, true}, {100, true}, {50, false}};
  for (const auto& c : cases) {
    bool has = false;
    ASSERT_TRUE(store_.HasMessage(source_, c.position, has, error));
    EXPECT_EQ(has, c.has) << "before the move, at " << c.position;
  }
  ASSERT_TRUE(store_.Begin(false, error));
  ASSERT_TRUE(store_.MovePending(error));
  ASSERT_TRUE(store_.Commit(error));
  for (const auto& c : cases) {
    bool has = false;
    ASSERT_TRUE(store_.HasMessage(source_, c.position, has, error));
    EXPECT_EQ(has, c.has) << "after the move, at " << c.position;
  }
  // One row per message, the first record's; nothing waits any more.
  ASSERT_TRUE(store_.StartExport({}, error));
  const char* fields[kExportColumns] = {};
  std::string paths;
  int status = 0;
  while ((status = store_.NextExportRow(fields, error)) == 1) {
    paths += std::string(fields[6]) + " ";
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(paths, "F\\b.xml F\\a.xml ");
  ASSERT_TRUE(store_.Begin(false, error));
  ASSERT_TRUE(store_.MovePending(error));  // an empty move changes nothing
  ASSERT_TRUE(store_.Commit(error));
  status = 0;
  int rows = 0;
  ASSERT_TRUE(store_.StartExport({}, error));
  while ((status = store_.NextExportRow(fields, error)) == 1) {
    ++rows;
  }
  EXPECT_EQ(rows, 2);
}

// A waiting row is found by its row and message, and one that repeats another waiting message of
// its source by position gets that message's id when the rows move.
TEST_F(StoreTest, AWaitingRowRepeatsAnotherByPositionUntilTheMove) {
  OpenNew();
  StoreError error;
  ASSERT_TRUE(store_.Begin(false, error));
  ASSERT_TRUE(Record(Message(0, "F\\a.xml", "aa"), error));
  ASSERT_TRUE(store_.AppendPending(Message(100, "F\\b.xml", "bb"), error));
  const std::int64_t waiting = store_.LastRow();
  MessageRow resent = Message(200, nullptr, "bb");
  resent.outcome = "resent";
  resent.repeats = -1 - 100;
  ASSERT_TRUE(store_.AppendPending(resent, error));
  MessageRow older = Message(300, nullptr, "aa");
  older.outcome = "resent";
  older.repeats = 1;  // the id of a.xml, the first row
  ASSERT_TRUE(store_.AppendPending(older, error));
  ASSERT_TRUE(store_.Commit(error));

  EarlierMessage earlier;
  bool found = false;
  ASSERT_TRUE(store_.FindPending(waiting, source_, 100, "bb", earlier, found, error));
  EXPECT_TRUE(found);
  EXPECT_STREQ(earlier.path, "F\\b.xml");
  EXPECT_STREQ(earlier.recorded, "2026-12-24T10:00:01Z");
  ASSERT_TRUE(store_.FindPending(waiting, source_, 0, "bb", earlier, found, error));
  EXPECT_FALSE(found) << "the row is another message's";
  ASSERT_TRUE(store_.FindPending(waiting, source_, 100, "cc", earlier, found, error));
  EXPECT_FALSE(found) << "the row has another digest";

  ASSERT_TRUE(store_.Begin(false, error));
  ASSERT_TRUE(store_.MovePending(error));
  ASSERT_TRUE(store_.Commit(error));
  ASSERT_TRUE(store_.FindPending(waiting, source_, 100, "bb", earlier, found, error));
  EXPECT_FALSE(found) << "nothing waits after the move";
  // The export names the repeated message's file for each resent one.
  ASSERT_TRUE(store_.StartExport({}, error));
  const char* fields[kExportColumns] = {};
  std::string repeated;
  int status = 0;
  while ((status = store_.NextExportRow(fields, error)) == 1) {
    repeated += std::string(fields[3]) + "=" + (fields[9] != nullptr ? fields[9] : "-") + " ";
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(repeated, "300=F\\a.xml 200=F\\b.xml 100=- 0=- ");
}

// The checkpoint beside the run, on a connection of its own, copies the log's pages into the
// database file while the run's connection stays open.
TEST_F(StoreTest, TheCheckpointBesideTheRunCopiesTheLogIntoTheDatabase) {
  OpenNew();
  StoreError error;
  ASSERT_TRUE(store_.Begin(false, error));
  for (int i = 0; i < 2000; ++i) {
    const std::string path = "Fakturor\\" + std::string(100, 'a') + std::to_string(i) + ".xml";
    const std::string digest = std::to_string(i) + std::string(60, 'f');
    ASSERT_TRUE(store_.AppendPending(Message(i, path.c_str(), digest.c_str()), error));
  }
  ASSERT_TRUE(store_.MovePending(error));
  ASSERT_TRUE(store_.Commit(error));
  // 2,000 rows of some 300 bytes with their indexes: well over 256 KiB of pages, counted in bytes
  // whatever the page size (16 KiB pages are few frames).
  EXPECT_TRUE(store_.TakeLargeJournal(std::int64_t{256} * 1024));
  EXPECT_FALSE(store_.TakeLargeJournal(1)) << "the same pages are asked about once";
  const auto before = std::filesystem::file_size(Path());
  CheckpointDatabase(Path().c_str(), nullptr);
  constexpr std::uintmax_t kCopied = 100 * std::uintmax_t{1024};  // far less than the log holds
  EXPECT_GT(std::filesystem::file_size(Path()), before + kCopied);
}

// The run's connection keeps the journal and its index beside the history when it closes (the
// journal emptied), so that an account that cannot write the folder can still read it; the
// export reads what an open run committed and writes no byte of the three files.
TEST_F(StoreTest, TheRunKeepsAnEmptyJournalAndTheExportReadsWithoutWriting) {
  const std::string journal = Path() + "-wal";
  const std::string index = Path() + "-shm";
  StoreError error;
  {
    Store run;
    OpenNew(run);
    ASSERT_TRUE(run.Begin(false, error));
    ASSERT_TRUE(run.AppendPending(Message(0, "Fakturor\\a.xml", "aa"), error) &&
                run.MovePending(error));
    ASSERT_TRUE(run.Commit(error));
  }
  ASSERT_TRUE(std::filesystem::exists(journal));
  EXPECT_EQ(std::filesystem::file_size(journal), 0U);
  ASSERT_TRUE(std::filesystem::exists(index));
  const std::string files[] = {Path(), journal, index};
  std::string before[3];
  for (int i = 0; i < 3; ++i) {
    before[i] = test::ReadFile(files[i]);
  }
  const auto count = [](Store& reader) {
    StoreError readError;
    const char* fields[kExportColumns] = {};
    int rows = 0;
    EXPECT_TRUE(reader.StartExport({}, readError));
    while (reader.NextExportRow(fields, readError) == 1) {
      ++rows;
    }
    return rows;
  };
  {
    Store reader;
    ASSERT_EQ(reader.OpenForExport(Path().c_str(), error), Store::OpenOutcome::kOpened)
        << error.text;
    EXPECT_EQ(count(reader), 1);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(test::ReadFile(files[i]), before[i]) << files[i];
  }
  // A run at work: its commit is in the journal alone, and the export reads it there.
  Store writer;
  ASSERT_EQ(writer.Open(Path().c_str(), true, error), Store::OpenOutcome::kOpened);
  ASSERT_TRUE(writer.Begin(false, error));
  MessageRow row = Message(1, "Fakturor\\b.xml", "bb");
  ASSERT_TRUE(writer.AppendPending(row, error) && writer.MovePending(error));
  ASSERT_TRUE(writer.Commit(error));
  EXPECT_GT(std::filesystem::file_size(journal), 0U);
  Store reader;
  ASSERT_EQ(reader.OpenForExport(Path().c_str(), error), Store::OpenOutcome::kOpened);
  EXPECT_EQ(count(reader), 2);
}

TEST_F(StoreTest, ANewHistoryHasPagesOf16KiB) {
  OpenNew();
  // The page size of a database file: big-endian at byte 16 of its header.
  std::ifstream file(Path(), std::ios::binary);
  unsigned char header[18] = {};
  file.read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_EQ(header[16] * 256 + header[17], 16384)
      << "set after the journal mode, the size is silently ignored";
}

}  // namespace
}  // namespace finvsort::history
