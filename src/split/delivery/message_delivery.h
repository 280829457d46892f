// Delivery of message files: each is written into a staged file that no name shows, flushed with
// its group, and only then given its final name, recorded in the journal of its source file.
// Three parts do the work: the staging tables (staging_table.h), the naming of a flushed group
// (group_naming.h) and the pipeline that owns the threads (delivery_pipeline.h); this is what the
// splitter and the handling of source files see of them.
#pragma once

#include <algorithm>

#include "config/run_config.h"
#include "core/limits.h"
#include "core/message_kind.h"
#include "core/path_builder.h"
#include "core/position.h"
#include "core/result_code.h"
#include "history/recorder.h"
#include "platform/platform.h"
#include "report/messages.h"
#include "report/reporter.h"
#include "split/delivery/delivery_pipeline.h"
#include "split/delivery/group_naming.h"
#include "split/delivery/journal.h"
#include "split/delivery/staging_table.h"
#include "split/folder_handles.h"
#include "split/path_memo.h"
#include "split/source_reader.h"

namespace finvsort::split {

// Where a framed message lies in its source, for the history.
struct MessageSpan {
  MessageKind kind = MessageKind::kFinvoice;
  Position start = -1;        // the declaration's "<"
  Position length = 0;        // through the end tag's ">" (incomplete: up to where framing goes on)
  Position contentFrom = -1;  // the root's content, where the invoice values are looked for
  Position contentTo = -1;
};

// What a naming gave: its result, the messages named (or found delivered) since the source's
// splitting began, and the staged messages it dropped because the table in flight failed. Those
// would never have been staged had each table been named before the next was staged: the caller
// then stops without reporting anything more.
struct NamingOutcome {
  ResultCode result = ResultCode::kOk;
  int namedInSplit = 0;
  int droppedBehindFailure = 0;
};

// The delivery of one run. Reports go out in the order of the messages: a message's "Skrivs " line
// comes when it is named, so whoever is about to report anything else while messages are staged
// calls NameDue first. Nothing is named unless the run's lock of the source folder is confirmed
// just before.
class Delivery {
 public:
  // The staged files are made in the open folders of folders (by the folder texts where closed);
  // nothing is named unless lock is confirmed; what happens is told to recorder.
  Delivery(const config::RunConfig& config, report::Reporter& reporter,
           const FolderHandles& folders, platform::FolderLock& lock, history::Recorder& recorder);
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() = default;

  // Readies delivery for the run: raises the open-file limit for a full table, and removes the
  // journals of sources that are gone and the temporary files that a run stopped by a crash left
  // in the eight folders. Call under the lock.
  void Prepare();

  // The recorder from now on (the history once it is open).
  void UseRecorder(history::Recorder& recorder) { naming_.UseRecorder(recorder); }

  // The journal of the source file being split, which every name given from now on is recorded
  // in; null for none. The caller keeps it alive while it is in use.
  void UseJournal(SourceJournal* journal) { naming_.UseJournal(journal); }
  [[nodiscard]] SourceJournal* JournalInUse() const { return naming_.JournalInUse(); }
  // A source's splitting begins: the count of its named messages starts at 0.
  void BeginSplit() { naming_.BeginSplit(); }

  // Takes a table slot for a framed message of the kind, whose folder and sanitised name part is
  // base (without number and extension) and whose declaration starts at position, and creates
  // its staged file. A full table is named first. kOk with *file to be written; else kCannotOpen
  // (or a naming failure's code) after the reports ("Skrivs " with the name it would have had,
  // the error text, the open failure).
  [[nodiscard]] ResultCode OpenStaged(config::FolderId folder, MessageKind kind,
                                      const PathBuilder& base, Position position,
                                      platform::StagedFile** file);
  // The staged file was written whole, its bytes having the SHA-256 digest (lower-case hex): it
  // waits in the table for its group's name. kOk, or kIoFailed after the reports.
  [[nodiscard]] ResultCode FinishStaged(const char* digest);
  // The staged file could not be written: it is dropped, the messages staged before it are
  // named, and "Skrivs " with the name it would have had, the error text and failureText are
  // reported. kIoFailed (or the naming failure's code).
  [[nodiscard]] ResultCode AbandonStaged(int osError, report::MessageId failureText);

  // Waits for the table in flight and names every staged message in order after one flush of
  // their data; each name is reported with "Skrivs " and recorded in the journal. The result is
  // kOk also when none waits; else the failure's code after its report, the messages not yet
  // named being dropped (kLockUnusable when the run no longer holds its lock, and then none is
  // named). A journal line that cannot be written stops the naming at once (kIoFailed): no message
  // is named that the journal cannot tell of, beyond the one whose line failed.
  [[nodiscard]] NamingOutcome NameDue();

  // Fewer messages per group than the table holds, so that tests see many groups; 1 to
  // kDeliveryGroupSize.
  void LimitGroupSize(int size) { groupSize_ = size < 1 ? 1 : std::min(size, kDeliveryGroupSize); }

  // Confirms that the run still holds the lock of the source folder, as each step must that could
  // otherwise be made twice by two runs at once (naming, removing a source). kOk, or kLockUnusable
  // after the notice and the lock's path; kStopped after its notice for a run asked to stop.
  [[nodiscard]] ResultCode ConfirmLock() { return naming_.ConfirmLock(); }

  // A message of the folder was delivered by an earlier run that may have stopped before its
  // flush: the next flush covers that folder's file system too, before the journal confirms
  // anything and before the source may go.
  void NoteEarlierDelivery(config::FolderId folder) { naming_.MarkWritten(folder); }

  // Flushes the file systems of every folder written to since the last flush, and of written
  // when given (an archive copy's data or name), so that the names given and the journal's lines
  // are durable, and confirms them in the journal. kOk, or kIoFailed after the error text and the
  // write failure text (the journal's failure text when its confirmation cannot be written; a
  // journal already broken is not written again, and its failure was reported).
  [[nodiscard]] ResultCode MakeDurable() { return naming_.MakeDurable(tables_.Staging()); }
  [[nodiscard]] ResultCode MakeDurableWith(config::FolderId written) {
    naming_.MarkWritten(written);
    return MakeDurable();
  }

  // What the history learns of the messages (delivery_records.cc).
  // The memo for the path walks of the message about to be staged, emptied for it, so that its
  // invoice values start from the elements its name template walked to; null when nothing is
  // recorded, and the lookups then walk as they always do.
  [[nodiscard]] PathMemo* BeginLookups();
  // The message about to be staged, its invoice values read from source (through the memo of
  // BeginLookups).
  void NoteMessage(SourceReader& source, const MessageSpan& span);
  // A message delivered by an earlier run to path with the digest sha256 (the journal's, just
  // checked against the source), just reported "Redan skriven ": its row, unless the history has
  // it. kOk, or kIoFailed after the history's report.
  [[nodiscard]] ResultCode RecordAlreadyWritten(SourceReader& source, const MessageSpan& span,
                                                const char* path, const char* sha256);
  // A message without its end tag, just reported.
  [[nodiscard]] ResultCode RecordIncomplete(const MessageSpan& span);
  // Every message of the source is named: the history moves their rows into place while the
  // archive copy is made. A large source's last group is made durable first and its rows
  // committed, so that the commit after the copy's flush need not wait for the move. kOk, or
  // kIoFailed after the report when that flush fails.
  [[nodiscard]] ResultCode NoteSourceSplit();
  // The handling's result, recorded; rows whose names no flush has covered yet get one first, or
  // the history drops them (the journal keeps their messages).
  [[nodiscard]] history::SourceRecord FinishSource(ResultCode result);

 private:
  [[nodiscard]] history::Recorder& Recorder() const { return naming_.Recorder(); }

  const config::RunConfig& config_;
  const FolderHandles& folders_;
  int groupSize_ = kDeliveryGroupSize;
  PathMemo memo_;  // the walks of the message being staged, for the history
  StagingTables tables_;
  GroupNaming naming_;
  DeliveryPipeline pipeline_;  // last: its threads stop before the tables and the naming go
};

}  // namespace finvsort::split
