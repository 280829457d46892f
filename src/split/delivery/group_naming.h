// The naming of a flushed group: one flush of the file systems its staged files lie on makes all
// their data durable, then each message gets its name in framing order, reported ("Skrivs ") and
// recorded in the journal of its source; the history's rows of the group before are committed
// between the two, after the flush that made their names durable. With the resend guard a message
// delivered before is reported in the place of its name and dropped.
#pragma once

#include <cstdint>
#include <semaphore>

#include "config/run_config.h"
#include "core/limits.h"
#include "core/path_builder.h"
#include "core/result_code.h"
#include "history/pending_digests.h"
#include "history/recorder.h"
#include "platform/platform.h"
#include "report/messages.h"
#include "report/reporter.h"
#include "split/delivery/journal.h"
#include "split/delivery/staging_table.h"
#include "split/name_stem_table.h"

namespace finvsort::split {

static_assert(kGroupsInFlight * kDeliveryGroupSize <= history::kGroupSlots);

// Everything the naming keeps between groups. It runs on the naming thread while a table flies
// and on the splitter's thread otherwise, never on both at once (the pipeline's waits order the
// two); the scribe touches only the rows and claims of the tables handed to it.
class GroupNaming {
 public:
  GroupNaming(const config::RunConfig& config, report::Reporter& reporter,
              platform::FolderLock& lock, history::Recorder& recorder)
      : config_(config), reporter_(reporter), lock_(lock), recorder_(&recorder) {}
  GroupNaming(const GroupNaming&) = delete;
  GroupNaming& operator=(const GroupNaming&) = delete;

  void UseRecorder(history::Recorder& recorder) { recorder_ = &recorder; }
  [[nodiscard]] history::Recorder& Recorder() const { return *recorder_; }
  [[nodiscard]] bool Guards() const { return recorder_->SkipsResent(); }
  void UseJournal(SourceJournal* journal) { journal_ = journal; }
  [[nodiscard]] SourceJournal* JournalInUse() const { return journal_; }

  // A new source's splitting starts: nothing of it is named yet.
  void BeginSplit() { namedInSplit_ = 0; }
  // Messages named (or found delivered by the guard) since BeginSplit.
  [[nodiscard]] int NamedInSplit() const { return namedInSplit_; }

  // Names every message of table index of tables, after one flush. rowsBefore is the result of
  // recording the rows of the table named before (kOk when none were), and with afterRows that
  // recording runs beside this naming: waitForRows is acquired before anything that may report or
  // touch the history. With the table's rowsWaiting its rows are left for RecordWaitingRows.
  // kOk, or the failure's code after its report, the messages not named being dropped.
  struct RowsBefore {
    bool alongside = false;                 // recorded by the scribe while this table is flushed
    std::binary_semaphore* done = nullptr;  // then released once they are
    const ResultCode* result = nullptr;     // then what their recording gave, read after done
  };
  [[nodiscard]] ResultCode NameGroup(StagingTables& tables, int index, const RowsBefore& before);

  // The rows of a table named with rowsWaiting, recorded in its order as naming it on the
  // splitter's thread would have; the next flush lets them be committed. kOk, or the history's
  // failure (reported).
  [[nodiscard]] ResultCode RecordWaitingRows(StagingTables& tables, int index);
  // With the guard, on the scribe: claims the keys of the table's messages from from on for this
  // run, before its names. kOk, or the history's failure after its report.
  [[nodiscard]] ResultCode ClaimKeys(StagingTables& tables, int index, int from);
  // With the guard, on the scribe: marks each message of the table whose digest no other message
  // of it has.
  void MarkDigestsAloneInTable(StagedGroup& group);

  // Flushes the file systems of every folder written to since the last flush and commits the
  // rows whose names it made durable, and confirms it in the journal. kOk, or kIoFailed after the
  // error text and the write failure text (the journal's failure text when its confirmation cannot
  // be written; a journal already broken is not written again, and its failure was reported).
  [[nodiscard]] ResultCode MakeDurable(StagedGroup& staging);
  // A flush of what is written so far, for rows that a source leaves ahead of the disk: whether it
  // was made (then they are noted durable).
  bool FlushForRows(StagedGroup& staging);
  void MarkWritten(config::FolderId folder) {
    dirtyFolders_ |= 1U << static_cast<unsigned>(folder);
  }

  // Confirms that the run still holds the lock of the source folder. kOk, or kLockUnusable after
  // the notice and the lock's path.
  [[nodiscard]] ResultCode ConfirmLock();
  // Reports a message that could not be staged or named: "Skrivs " with the name it would have
  // had, the error text and the failure text.
  void ReportFailure(const char* base, int osError, report::MessageId failureText);

 private:
  // The steps before a group's names: the journal's room, the flush, the claims, the commit of
  // the rows before, the lock. kOk, or the failure's code after its report.
  [[nodiscard]] ResultCode ReadyGroup(StagingTables& tables, int index, const RowsBefore& before);
  [[nodiscard]] ResultCode NameMessages(StagingTables& tables, int index);
  [[nodiscard]] ResultCode NameMessage(StagedMessage& message, int slot, bool rowWaits);
  [[nodiscard]] NameStem StemOf(const StagedMessage& message) const;
  [[nodiscard]] ResultCode ReportLockLost();
  [[nodiscard]] ResultCode JournalFailed(int osError);
  [[nodiscard]] bool SyncFolders(StagedGroup& group, unsigned folders, int* osError);
  [[nodiscard]] static bool SyncThroughStaged(StagedGroup& group, config::FolderId folder,
                                              int* osError);
  // After a flush that made every name given so far durable: the rows are committed, waiting for
  // the disk, and with the guard the claims of every table up to committedTable say written.
  [[nodiscard]] ResultCode CommitRowsAfterFlush(std::int64_t committedTable);
  // With the guard: drops message index of the table when the history has a message of the same
  // bytes as written, or the table named one before it whose row waits, and reports that in the
  // place of its "Skrivs " line.
  [[nodiscard]] ResultCode SkipIfResent(StagingTables& tables, int index, int message,
                                        bool& skipped);
  // With the guard, message index of the table is claimed by another run that is at work: the
  // names given so far are made durable and their rows committed, this run's other claims let go,
  // and the other run's claim is waited for; then the rest of the table is claimed again. kOk with
  // the message's claim settled; else the failure's code after its report (kCannotOpen when the
  // other run held the claim for too long: the source stays for a later run).
  [[nodiscard]] ResultCode AwaitOtherRun(StagingTables& tables, int index, int message);

  const config::RunConfig& config_;
  report::Reporter& reporter_;
  platform::FolderLock& lock_;  // the run's lock of the source folder
  history::Recorder* recorder_;
  SourceJournal* journal_ = nullptr;  // the source's being split, while it is
  unsigned dirtyFolders_ = 0;         // FolderId bits of folders to flush
  int namedInSplit_ = 0;
  // The number chosen last per folder and name part, so that the many messages of one seller
  // and date go on from their number instead of asking about every lower number again, also
  // when other sellers' messages come between them.
  NameStemTable stems_;
  platform::LinkRoute linkRoute_;    // how staged files are linked at their names, once learnt
  std::int64_t lastNamedTable_ = 0;  // with the guard, the claims of the last table named whole
  // With the guard, the written messages of the table being named while their rows wait, by
  // digest: each noted with its place in the table as position and row.
  history::DigestTable<kDeliveryGroupSize> namedDigests_;
  // The scribe's: the digests of the table the history is asked ahead about.
  history::DigestTable<kDeliveryGroupSize> aheadDigests_;
};

}  // namespace finvsort::split
