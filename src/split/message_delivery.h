// Delivery of message files: each is written into a staged file that no name shows, flushed with
// its group, and only then given its final name, recorded in the journal of its source file.
#pragma once

#include <algorithm>
#include <semaphore>
#include <thread>

#include "config/run_config.h"
#include "core/limits.h"
#include "core/message_kind.h"
#include "core/path_builder.h"
#include "core/result_code.h"
#include "history/history.h"
#include "history/pending_digests.h"
#include "platform/platform.h"
#include "report/reporter.h"
#include "split/folder_handles.h"
#include "split/journal.h"
#include "split/name_stem_table.h"
#include "split/path_memo.h"
#include "split/source_reader.h"

namespace finvsort::split {

// Messages staged before one flush names them all: a fixed table, so memory stays bounded.
inline constexpr int kDeliveryGroupSize = 512;
// Tables at once: one staged while the one before is flushed and named in another thread and
// the history rows of the one before that are recorded in a third.
inline constexpr int kGroupsInFlight = 3;
static_assert(kGroupsInFlight * kDeliveryGroupSize <= history::kGroupSlots);

// Where a framed message lies in its source, for the history.
struct MessageSpan {
  MessageKind kind = MessageKind::kFinvoice;
  Position start = -1;        // the declaration's "<"
  Position length = 0;        // through the end tag's ">" (incomplete: up to where framing goes on)
  Position contentFrom = -1;  // the root's content, where the invoice values are looked for
  Position contentTo = -1;
};

// The delivery of one run: the tables of staged messages, the folders written since the last
// flush, the number of messages named, the number last chosen per name stem, and the journal that
// names are recorded in. Reports go out in the order of the messages: a message's "Skrivs " line
// comes when it is named, so whoever is about to report anything else while messages are staged
// calls NamePending first. Nothing is named unless the run's lock of the source folder is
// confirmed just before.
//
// A full table is handed to a second thread, which flushes and names it (reporting its names and
// recording them) while the caller stages the next table; only that thread reports meanwhile, and
// every call here that may report, or whose result depends on the names, first waits for it. The
// lines, names and failures are those of naming each full table before staging the next; a
// failure of the handed table drops what was staged behind it, which would never have been
// staged. Only a source whose journal has no earlier deliveries left to match is delivered so:
// the journal is read by the caller while it has, and written by the naming thread.
class Delivery {
 public:
  // The staged files are made in the open folders of folders (by the folder texts where closed);
  // nothing is named unless lock is confirmed.
  Delivery(const config::RunConfig& config, report::Reporter& reporter,
           const FolderHandles& folders, platform::FolderLock& lock);
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() { AwaitFlight(); }

  // Readies delivery for the run: raises the open-file limit for a full table, and removes the
  // journals of sources that are gone and the temporary files that a run stopped by a crash left
  // in the eight folders. Call under the lock.
  void Prepare();

  // The journal of the source file being split, which every name given from now on is recorded
  // in; null for none. The caller keeps it alive while it is in use.
  void UseJournal(SourceJournal* journal) { journal_ = journal; }
  [[nodiscard]] SourceJournal* JournalInUse() const { return journal_; }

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

  // Names every staged message in order after one flush of their data; each name is reported
  // with "Skrivs " and recorded in the journal. kOk also when none waits; else the failure's code
  // after its report, the messages not yet named being dropped (kLockUnusable when the run no
  // longer holds its lock, and then none is named). A journal line that cannot be written stops the
  // naming at once (kIoFailed): no message is named that the journal cannot tell of, beyond the one
  // whose line failed.
  [[nodiscard]] ResultCode NamePending();

  // Waits for the table being named in the other thread. kOk also when none is; else, when that
  // table's naming failed (reported) while messages were staged behind it, those are dropped and
  // its failure comes back: the caller stops without reporting, as it would have stopped before
  // staging them. A failure with nothing staged behind it comes from the next NamePending.
  [[nodiscard]] ResultCode Settle();

  // Fewer messages per group than the table holds, so that tests see many groups; 1 to
  // kDeliveryGroupSize.
  void LimitGroupSize(int size) { groupSize_ = size < 1 ? 1 : std::min(size, kDeliveryGroupSize); }

  // Confirms that the run still holds the lock of the source folder, as each step must that could
  // otherwise be made twice by two runs at once (naming, removing a source). kOk, or kLockUnusable
  // after the notice and the lock's path.
  [[nodiscard]] ResultCode ConfirmLock();

  // A message of the folder was delivered by an earlier run that may have stopped before its
  // flush: the next flush covers that folder's file system too, before the journal confirms
  // anything and before the source may go.
  void NoteEarlierDelivery(config::FolderId folder) { MarkWritten(folder); }

  // How many messages were named since the last call (messages of the current source file).
  [[nodiscard]] int TakeNamedCount();

  // Flushes the file systems of every folder written to since the last flush, and of written
  // when given (an archive copy's data or name), so that the names given and the journal's lines
  // are durable, and confirms them in the journal. kOk, or kIoFailed after the error text and the
  // write failure text (the journal's failure text when its confirmation cannot be written; a
  // journal already broken is not written again, and its failure was reported).
  [[nodiscard]] ResultCode MakeDurable();
  [[nodiscard]] ResultCode MakeDurableWith(config::FolderId written);

  // The delivery history that messages and sources are recorded in (delivery_history.cc); null,
  // as from the start, for none. Every call below does nothing without one.
  void UseHistory(history::History* history) { history_ = history; }
  // The memo for the path walks of the message about to be staged, emptied for it, so that its
  // invoice values start from the elements its name template walked to; null without a history,
  // and the lookups then walk as they always do.
  [[nodiscard]] PathMemo* BeginLookups() {
    if (history_ == nullptr) {
      return nullptr;
    }
    memo_.Clear();
    return &memo_;
  }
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
  // The source file being handled: its path and listed size before it is opened, its identity
  // once open, whether its journal was an earlier run's of the same handling, its bytes as the
  // archive copy reads them, its archive copy's name once durable (kIoFailed after the report
  // when that cannot be recorded: the source then stays), and the handling's result, which
  // FinishSource gives back (kIoFailed when the history failed).
  void BeginSource(const char* path, Position size) {
    if (history_ != nullptr) {
      history_->BeginSource(path, size);
    }
  }
  void NoteSourceIdentity(const platform::FileIdentity& identity) {
    if (history_ != nullptr) {
      history_->NoteSourceIdentity(identity);
    }
  }
  void NoteSourceJournal(bool resumed) {
    if (history_ != nullptr) {
      history_->NoteSourceJournal(resumed);
    }
  }
  void NoteSourceBytes(const void* data, std::size_t size) {
    if (history_ != nullptr) {
      history_->NoteSourceBytes(data, size);
    }
  }
  // Every message of the source is named: the history moves their rows into place while the
  // archive copy is made. A large source's last group is made durable first and its rows
  // committed, so that the commit after the copy's flush need not wait for the move. kOk, or
  // kIoFailed after the report when that flush fails.
  [[nodiscard]] ResultCode NoteSourceSplit();
  [[nodiscard]] ResultCode RecordSourceArchived(const char* archivePath) {
    return history_ != nullptr ? history_->RecordSourceArchived(archivePath) : ResultCode::kOk;
  }
  // (Rows whose names no flush has covered yet get one first, or the history drops them.)
  [[nodiscard]] ResultCode FinishSource(ResultCode result);
  // Whether the history failed: nothing more may be named, and the run ends.
  [[nodiscard]] bool HistoryFailed() const { return history_ != nullptr && history_->Failed(); }

 private:
  struct StagedMessage {
    platform::StagedFile file;
    char base[kFolderBufferSize] = {};  // folder and name part, without number and extension
    int nameEnd = 0;                    // bytes of base
    config::FolderId folder = config::FolderId::kFinvoice;
    MessageKind kind = MessageKind::kFinvoice;
    Position position = -1;  // the declaration's position, the message's key in the journal
    char digest[platform::Sha256::kHexSize] = {};  // of the bytes written, for the journal
    char named[kScratchPathSize] = {};             // the name given, while its history row waits
    bool resent = false;                           // dropped by the resend guard, its row waiting
    bool found = false;        // named by a run that stopped, at named: its row waiting
    std::int64_t repeats = 0;  // then the row it repeats (-1 - position: one that waits too)
    // Found by the guard's lookahead to share its digest with no other message of its table:
    // the naming then neither searches nor notes it among the table's named digests.
    bool aloneInTable = false;
  };

  // One table of staged messages, filled in framing order.
  struct StagedGroup {
    StagedMessage messages[kDeliveryGroupSize];
    int count = 0;             // filled slots
    int named = 0;             // messages named by the last naming, from the first on
    bool rowsWaiting = false;  // whether their history rows wait to be recorded by the caller
    int recorded = 0;          // with rowsWaiting, the rows recorded already, from the first on
    bool claimed = false;      // with the guard, whether its keys were claimed ahead
    std::int64_t claimedTable = 0;  // with the guard, the history's number of its claims
  };

  // The history's slot of a message: its table and its place there.
  [[nodiscard]] static int SlotOf(int group, int index) {
    return group * kDeliveryGroupSize + index;
  }
  [[nodiscard]] StagedMessage& Staging() {
    return groups_[staging_].messages[groups_[staging_].count];
  }
  [[nodiscard]] ResultCode NameGroup(int group, bool afterRows);
  [[nodiscard]] ResultCode NameMessage(StagedMessage& message, int slot, bool rowWaits);
  [[nodiscard]] ResultCode RecordWaitingRows(int group);
  // After a flush that made every name given so far durable: the history's rows are committed,
  // waiting for the disk, and with the guard the claims of every table up to committedTable (the
  // history's numbers) say written. kOk (also without a history, or with a failed one), or the
  // history's failure after its report.
  [[nodiscard]] ResultCode CommitRowsAfterFlush(std::int64_t committedTable);
  [[nodiscard]] NameStem StemOf(const StagedMessage& message) const;
  [[nodiscard]] ResultCode ReportLockLost();
  [[nodiscard]] bool SyncFolders(StagedGroup& group, unsigned folders, int* osError);
  [[nodiscard]] static bool SyncThroughStaged(StagedGroup& group, config::FolderId folder,
                                              int* osError);
  // Hands the full table being staged to the other thread and stages into the other table; the
  // earlier table's failure when it had one (what was staged is then dropped). Names the full
  // table here, as NamePending, when the journal still has earlier deliveries to match.
  [[nodiscard]] ResultCode HandOff();
  // Joins the running flight and the thread recording the rows before it: the flight's result.
  ResultCode JoinFlight();
  // Waits for the other thread, if it runs, and records the rows its table left waiting: the
  // first failure of the two, kOk when none ran.
  ResultCode AwaitFlight();
  // Whether the rows of a table that flies wait for this thread: with a history.
  [[nodiscard]] bool RowsWait() const { return history_ != nullptr; }
  [[nodiscard]] bool Guards() const { return history_ != nullptr && history_->SkipsResent(); }
  void ReportFailure(const char* base, int osError, report::MessageId failureText);
  [[nodiscard]] ResultCode JournalFailed(int osError);
  void MarkWritten(config::FolderId folder) {
    dirtyFolders_ |= 1U << static_cast<unsigned>(folder);
  }
  static void DropStaged(StagedGroup& group, int from);
  // With the resend guard: drops message index of the table when the history has a message of
  // the same bytes as written, or the table named one before it whose row waits, and reports that
  // in the place of its "Skrivs " line.
  [[nodiscard]] ResultCode SkipIfResent(StagedGroup& group, int table, int index, bool& skipped);
  // With the guard, on the thread that asks ahead: marks each message of the table whose digest
  // no other message of it has.
  void MarkDigestsAloneInTable(StagedGroup& group);
  // With the guard: claims the keys of the table's messages from index from on for this run (a
  // table named without a lookahead, before its names; or after a wait). kOk, or the history's
  // failure after its report.
  [[nodiscard]] ResultCode ClaimKeys(int table, int from);
  // With the guard, message index of the table is claimed by another run that is at work: the
  // names given so far are made durable and their rows committed, this run's other claims let go,
  // and the other run's claim is waited for; then the rest of the table is claimed again. kOk with
  // the message's claim settled; else the failure's code after its report (kCannotOpen when the
  // other run held the claim for too long: the source stays for a later run).
  [[nodiscard]] ResultCode AwaitOtherRun(StagedGroup& group, int table, int index);

  const config::RunConfig& config_;
  report::Reporter& reporter_;
  const FolderHandles& folders_;
  platform::FolderLock& lock_;  // the run's lock of the source folder
  SourceJournal* journal_ = nullptr;
  StagedGroup groups_[kGroupsInFlight];
  int staging_ = 0;  // the table being filled
  int groupSize_ = kDeliveryGroupSize;
  std::thread scribe_;  // records the rows of the table named before the flight's
  std::thread flight_;  // flushes and names the other table, while it runs
  ResultCode flightResult_ = ResultCode::kOk;  // what the last flight gave, once joined
  ResultCode heldFailure_ = ResultCode::kOk;   // its failure, for the next NamePending
  int flown_ = 0;                              // the table it names
  // Released once the rows of the table named before are recorded, which the flight waits for
  // before anything it may report.
  std::binary_semaphore rowsRecorded_{0};
  unsigned dirtyFolders_ = 0;  // FolderId bits of folders to flush
  int named_ = 0;              // named since TakeNamedCount
  // The number chosen last per folder and name part, so that the many messages of one seller
  // and date go on from their number instead of asking about every lower number again, also
  // when other sellers' messages come between them.
  NameStemTable stems_;
  platform::LinkRoute linkRoute_;        // how staged files are linked at their names, once learnt
  history::History* history_ = nullptr;  // the run's delivery history, or null
  std::int64_t lastNamedTable_ = 0;      // with the guard, the claims of the last table named whole
  PathMemo memo_;                        // the walks of the message being staged, for the history
  // With the guard, the written messages of the table being named while their rows wait, by
  // digest: each noted with its place in the table as position and row.
  history::DigestTable<kDeliveryGroupSize> namedDigests_;
  // The digests of the table the history is asked ahead about, on the thread that asks.
  history::DigestTable<kDeliveryGroupSize> aheadDigests_;
};

}  // namespace finvsort::split
