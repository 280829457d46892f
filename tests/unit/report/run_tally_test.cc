// Tests of the run's counts: which source files count as archived and left, with what reason,
// the bound of the named left files, and the run's result beside the faults of its files.
#include "report/run_tally.h"

#include <gtest/gtest.h>

#include <string>

namespace finvsort::report {
namespace {

TEST(RunTally, EachSourceEndsArchivedRemovedOrLeft) {
  struct Case {
    bool archived;
    bool removed;
    bool reasonNoted;
    ResultCode result;
    int left;           // 0 or 1
    LeftReason reason;  // of a left file
    ResultCode code;    // of a left file
    const char* why;
  };
  const Case kCases[] = {
      {true, true, false, ResultCode::kOk, 0, LeftReason::kFault, ResultCode::kOk,
       "archived and removed: not left"},
      {true, false, false, ResultCode::kSourceNotRemoved, 1, LeftReason::kFault,
       ResultCode::kSourceNotRemoved, "archived, not removed: left by its fault"},
      {false, false, true, ResultCode::kOk, 1, LeftReason::kBeingWritten, ResultCode::kOk,
       "left for the reason noted, with no code"},
      {false, false, false, ResultCode::kZeroByte, 1, LeftReason::kFault, ResultCode::kZeroByte,
       "left by its fault"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    RunTally tally;
    tally.BeginSource("In/a.txt");
    if (c.archived) {
      tally.NoteSourceArchived();
    }
    if (c.removed) {
      tally.NoteSourceRemoved();
    }
    if (c.reasonNoted) {
      tally.NoteSourceLeft(LeftReason::kBeingWritten);
    }
    tally.EndSource(c.result);
    EXPECT_EQ(tally.SourcesHandled(), 1);
    EXPECT_EQ(tally.SourcesArchived(), c.archived ? 1 : 0);
    ASSERT_EQ(tally.SourcesLeft(), c.left);
    if (c.left == 1) {
      EXPECT_EQ(std::string(tally.KeptLeftFile(0).path), "In/a.txt");
      EXPECT_EQ(tally.KeptLeftFile(0).reason, c.reason);
      EXPECT_EQ(tally.KeptLeftFile(0).code, c.code);
    }
  }
}

TEST(RunTally, LeftFilesBeyondTheBoundAreCountedOnly) {
  RunTally tally;
  const int files = RunTally::kLeftFilesKept + 3;
  for (int index = 0; index < files; ++index) {
    const std::string path = "In/" + std::to_string(index);
    tally.BeginSource(path.c_str());
    tally.EndSource(ResultCode::kCannotOpen);
  }
  EXPECT_EQ(tally.SourcesLeft(), files);
  EXPECT_EQ(tally.LeftFilesKept(), RunTally::kLeftFilesKept);
  EXPECT_EQ(std::string(tally.KeptLeftFile(RunTally::kLeftFilesKept - 1).path),
            "In/" + std::to_string(RunTally::kLeftFilesKept - 1));
}

TEST(RunTally, RunResultCountsOnceBesideTheFilesFaults) {
  RunTally tally;
  tally.NoteFault(ResultCode::kZeroByte);
  tally.NoteFault(ResultCode::kOk);
  tally.NoteRunResult(ResultCode::kZeroByte);  // the first file's fault is the run's result
  EXPECT_EQ(tally.Faults(ExitStatus(ResultCode::kZeroByte)), 1);
  tally.NoteRunResult(ResultCode::kBadParameter);  // a fault no file had
  EXPECT_EQ(tally.Faults(ExitStatus(ResultCode::kBadParameter)), 1);
  EXPECT_EQ(tally.Faults(0), 0);
  tally.NoteMessage(MessageKind::kFinvoiceack, MessageOutcome::kResent);
  EXPECT_EQ(tally.Messages(MessageKind::kFinvoiceack, MessageOutcome::kResent), 1);
  EXPECT_EQ(tally.Messages(MessageKind::kFinvoice, MessageOutcome::kResent), 0);
}

}  // namespace
}  // namespace finvsort::report
