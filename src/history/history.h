// The delivery history of a run: every run, source file and message recorded in the SQLite
// database that HistoryFile names. The delivery hands it what it does (history_facts.h); it
// writes one transaction per delivery group after the group's names are given, and one per
// source file when the file is archived or left. A history that cannot be written is reported
// once; every call after that fails at once, so that the run ends before any further message is
// named.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>

#include "config/run_config.h"
#include "core/limits.h"
#include "core/message_kind.h"
#include "core/one_thread_check.h"
#include "core/position.h"
#include "core/result_code.h"
#include "history/digest_worker.h"
#include "history/history_facts.h"
#include "history/pending_digests.h"
#include "history/recorder.h"
#include "history/report_window.h"
#include "history/store.h"
#include "platform/platform.h"
#include "platform/platform_run_facts.h"
#include "report/messages.h"
#include "report/reporter.h"
#include "report/transcript.h"

namespace finvsort::history {

// A path of the tool in UTF-8: each byte may take three.
inline constexpr std::size_t kPathTextSize = 3 * kScratchPathSize;

class History final : public Recorder {
 public:
  History() = default;
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Opens the history that config names, creating it when missing, and records the run's start.
  // kOk; kBadParameter after the report when it lies in the source folder, was made by a newer
  // program or this build has none; kIoFailed after the report when it cannot be opened or
  // written.
  [[nodiscard]] ResultCode Open(const config::RunConfig& config, report::Reporter& reporter,
                                const char* programVersion);
  [[nodiscard]] bool IsOpen() const { return open_; }
  [[nodiscard]] bool Records() const override { return open_; }
  [[nodiscard]] bool SkipsResent() const override { return skipResent_; }
  // Whether a write failed and was reported: every later call fails at once.
  [[nodiscard]] bool Failed() const override { return failed_; }
  // The copy of the run's report lines that the history stores with the run.
  report::Transcript& RunTranscript() { return transcript_; }

  // A source file: its reported path and listed size, then its identity once it is open.
  void BeginSource(const char* path, Position size) override;
  void NoteSourceIdentity(const platform::FileIdentity& identity) override;
  // The source's journal is open: resumed when it is an earlier run's of this same handling, which
  // alone takes up that handling's row; else the handling is new and gets a row of its own, also
  // when a file before it had the same identity (a new file on a freed inode, its size and time
  // alike).
  void NoteSourceJournal(bool resumed) override;
  // The source's bytes in order, as the archive copy reads them.
  void NoteSourceBytes(const void* data, std::size_t size) override;
  // Every message of the source is named and recorded: its rows move from pending_messages into
  // messages on a thread of their own, in a transaction of their own, while the archive copy is
  // made. The next call that writes the history waits for it first (and reports its failure).
  void StartMovingRows() override;
  // The rows that wait to be moved into messages (this source's, and a run's stopped before).
  [[nodiscard]] std::int64_t PendingRows() const override { return pendingRows_; }
  // The source is archived under archivePath: recorded and committed to the disk before the
  // source is removed.
  [[nodiscard]] ResultCode RecordSourceArchived(const char* archivePath) override;
  // What became of the source, from the handling's result: the row gets its outcome. Gives result,
  // or kIoFailed after the report when the history fails (kIoFailed also when it failed before).
  [[nodiscard]] SourceRecord FinishSource(ResultCode result) override;

  // A message about to be staged: its facts, with its invoice values filled in by the caller.
  MessageFacts& BeginMessage(MessageKind kind, Position position, Position length) override;
  // Its file was written whole with the digest sha256 (the journal's): the facts wait in slot
  // for the naming.
  void FinishMessage(int slot, const char* sha256) override;
  // The earlier message recorded as written whose file has the digest of slot's.
  [[nodiscard]] ResultCode FindEarlier(int slot, EarlierMessage& earlier, bool& found) override;
  // With the resend guard, before slot's message is named and on another thread than the naming
  // (which waits for it): notes when no row recorded as written, in messages or waiting, has the
  // digest of slot's, so that FindEarlier need not look again while no row was recorded or moved
  // since. Reports nothing: when the lookup fails, FindEarlier looks in its place and reports
  // there.
  void LookAhead(int slot) override;
  // With the resend guard: the number of a table whose messages' keys are claimed now, counted
  // through the run; NoteClaimsWritten tells when the rows of every table up to one are recorded,
  // which the next commit shows other runs.
  [[nodiscard]] std::int64_t BeginClaimedTable() override { return ++claimedTables_; }
  void NoteClaimsWritten(std::int64_t table) override {
    committedTable_ = table > committedTable_ ? table : committedTable_;
  }
  // Before slot's message of the claimed table is named under base (its folder and name part):
  // claims its key for this run, so that no other run sharing the history names it too. ClaimOf
  // then tells what was found; a stopped run's claim is taken over, and is kWritten when that
  // run's file is found under base (its path in TakenOverPath), else kTakenOver. kOk, or kIoFailed
  // after the report. Claims are taken inside the run's write transaction; the next commit shows
  // them.
  [[nodiscard]] ResultCode ClaimMessage(int slot, std::int64_t table, const char* base) override;
  [[nodiscard]] ClaimState ClaimOf(int slot) const override { return claimStates_[slot]; }
  [[nodiscard]] const char* TakenOverPath(int slot) const override { return takenOverPaths_[slot]; }
  // Lets go of this run's claim of slot's message (one not named), in the open transaction.
  [[nodiscard]] ResultCode ReleaseClaim(int slot) override;
  // Waits, outside any transaction, while another run at work holds slot's key: until that run's
  // claim says written, goes (then it is claimed here for table) or is a stopped run's (then it is
  // taken over), polling the history every so often, for three leases at most. kOk with ClaimOf
  // telling the end, and gaveUp when the claim still held; else kIoFailed after the report.
  [[nodiscard]] ResultCode AwaitClaim(int slot, std::int64_t table, const char* base,
                                      bool& gaveUp) override;
  // A message whose claim another run says written, which FindEarlier did not find (its row
  // waits for that run's source's end): where it was written.
  [[nodiscard]] ResultCode FindWrittenElsewhere(int slot, EarlierMessage& earlier,
                                                bool& found) override;
  // Slot's message, found named at path by a run that stopped (TakenOverPath): written.
  [[nodiscard]] ResultCode RecordFoundWritten(int slot, const char* path) override;
  // The seconds a run's claims last without the run renewing them (at each commit).
  static constexpr int kClaimLeaseSeconds = 30;
  [[nodiscard]] ResultCode RecordWritten(int slot, const char* path) override;
  // A re-sent message of slot, repeating the row earlierId (for a message of this source whose
  // row waits, -1 - its position).
  [[nodiscard]] ResultCode RecordResent(int slot, std::int64_t earlierId) override;
  // Today's date (UTC) as the records' times begin with it, "2026-12-24" (kDateSize bytes with the
  // terminator): the date of a message named just now whose row still waits.
  void Today(char (&date)[kDateSize]) override;
  // For a message that an earlier run delivered: whether the history has its row already, and
  // the row made from the facts of BeginMessage, the file at path and the digest sha256 that the
  // journal gives for it (the source's bytes were just checked against it).
  [[nodiscard]] ResultCode HasBegunMessage(bool& has) override;
  [[nodiscard]] ResultCode RecordAlreadyWritten(const char* path, const char* sha256) override;
  // A message without its end tag, from the facts of BeginMessage.
  [[nodiscard]] ResultCode RecordIncomplete() override;
  // Every row recorded so far tells of a name that a flush of its file system has made durable
  // since (the delivery says so after each flush): they may be committed.
  void NoteNamesDurable() override { rowsAheadOfDisk_ = false; }
  // Whether rows were recorded since the last NoteNamesDurable.
  [[nodiscard]] bool HasRowsAheadOfDisk() const override { return rowsAheadOfDisk_; }
  // Commits the rows recorded so far, waiting for the disk, once NoteNamesDurable said that what
  // they tell of is durable; with rows recorded since, nothing is committed. kOk also when nothing
  // waits.
  [[nodiscard]] ResultCode CommitGroup() override;

  // Records the run's end: its result and its report. A result of kOk becomes kIoFailed after
  // the report when the history fails here.
  [[nodiscard]] ResultCode EndRun(ResultCode result);

 private:
  ResultCode RecordSourceEnd(ResultCode result);
  Store::OpenOutcome OpenAndRecordStart(const RunRow& row, bool asGiven, StoreError& error);
  ResultCode Fail(const StoreError& error, report::MessageId what, bool indented);
  ResultCode WriteFailed(const StoreError& error) {
    return Fail(error, report::MessageId::kHistoryWriteFailed, true);
  }
  bool EnsureTransaction(StoreError& error);
  void DropRowsAheadOfDisk();
  bool MovePending(StoreError& error);
  [[nodiscard]] bool SettleMove();
  void EndCheckpoint();
  bool NotePending(const MessageFacts& facts, MessageOutcome outcome, StoreError& error);
  bool EnsureSource(StoreError& error);
  bool StoreTranscript(bool all, StoreError& error);
  // The report's bytes that the history does not keep: those that did not fit the transcript and
  // those of the parts dropped between the report's first and last parts.
  [[nodiscard]] std::int64_t ReportLost() const {
    return static_cast<std::int64_t>(transcript_.lost()) + reportWindow_.Dropped();
  }
  bool SkipUnchangedLeft(SourceOutcome outcome, int code, const char* sha256, bool& skipped,
                         StoreError& error);
  ResultCode RecordMessage(const MessageFacts& facts, MessageOutcome outcome, const char* path,
                           std::int64_t repeats);
  bool DigestFile(const char* path, char (&hex)[platform::Sha256::kHexSize]);
  bool FindFileOfStoppedRun(int slot, const char* base);
  bool ReleaseAllClaims(StoreError& error);
  bool EnterClaimant(StoreError& error);
  bool TakeSourceDigest(char (&hex)[platform::Sha256::kHexSize]);
  // The time of a record: a run records thousands a second, so the text is made only when the
  // second changed.
  void Now() {
    const std::time_t second = std::time(nullptr);
    if (second != nowSecond_ || now_[0] == '\0') {
      platform::UtcTimeNow(now_);
      nowSecond_ = second;
    }
  }

  // The folder that holds the history, held open for the run: SQLite reaches the file through it
  // (library_). Declared before store_, so that it closes after the connection.
  platform::FolderHandle folder_;
  Store store_;
  report::Reporter* reporter_ = nullptr;
  char path_[kFolderBufferSize] = {};  // HistoryFile as given, for the reports
  bool open_ = false;
  // Entered by the splitter's thread, the naming thread or the scribe, one at a time as the
  // delivery's hand-overs order them; only the facts of the staging table's slots (BeginMessage,
  // FinishMessage) are written by the splitter while a table flies, and they are apart.
  OneThreadAtATime entered_;
  bool failed_ = false;
  // Rows were recorded whose names no flush has made durable yet: they must not be committed, or
  // a power cut could leave the history saying that a missing file was written.
  bool rowsAheadOfDisk_ = false;
  bool rowsUncommitted_ = false;  // rows were recorded since the last commit
  bool skipResent_ = false;
  std::int64_t run_ = 0;
  std::int64_t part_ = 0;  // report parts stored
  // The host and the source folder, whose lock the run holds: the claims' holder (UTF-8).
  char holder_[3 * (256 + kFolderBufferSize) + 2] = {};
  char now_[platform::kUtcTimeSize] = {};
  std::time_t nowSecond_ = 0;  // the second now_ was made in

  // The source file being handled.
  char sourcePath_[kScratchPathSize] = {};
  Position sourceSize_ = 0;
  char identity_[96] = {};   // empty until the file is open
  std::int64_t source_ = 0;  // its row, 0 until made
  // Which row the handling's records go to: one of its own without identity when no journal was
  // had for the file, a new one when the journal was made now, the resumed handling's by identity.
  enum class SourceHandling : unsigned char { kUnjournaled, kBegun, kResumed };
  SourceHandling handling_ = SourceHandling::kUnjournaled;
  // The row the handling made or took up, kept when a rollback drops source_: committed, it is
  // taken up again; rolled back, another is made.
  std::int64_t handlingRow_ = 0;
  bool archived_ = false;
  // The source's own digest, as the archive copy reads it (the messages' come from the delivery),
  // taken beside the copy by a thread of its own (made at the open); sourceDigest_ for a file read
  // once more.
  std::unique_ptr<DigestWorker> copyDigest_;
  platform::Sha256 sourceDigest_;
  Position sourceDigested_ = 0;
  bool sourceDigestStarted_ = false;
  MessageFacts begun_;
  MessageFacts staged_[kGroupSlots];
  // Per slot, from LookAhead: changes_ + 1 when no row recorded as written had its digest then,
  // else 0.
  std::uint32_t absentUntilChange_[kGroupSlots] = {};
  // Per slot, with the guard: what its key's claim found, and the file of a stopped run found
  // for a claim taken over.
  ClaimState claimStates_[kGroupSlots] = {};
  char takenOverPaths_[kGroupSlots][kScratchPathSize] = {};
  std::int64_t claimedTables_ = 0;   // tables whose keys were claimed, counted through the run
  std::int64_t committedTable_ = 0;  // the last of them whose rows are recorded
  bool claimsHeld_ = false;          // whether this run may hold claims since they last went
  // The claimed table that the claims of a stopped run of this source folder were taken into at
  // the start: a message that meets one looks for that run's file first.
  std::int64_t adoptedTable_ = -1;
  char claimBuffer_[16 * 1024] = {};  // a stopped run's file, read for its digest
  // Changes of what the guard looks in: rows moved into messages, waiting rows noted or dropped.
  std::uint32_t changes_ = 0;
  // With the resend guard: the written messages of the source whose rows wait unindexed in
  // pending_messages (made once, at the open).
  std::unique_ptr<PendingDigests> pendingDigests_;
  char library_[1024] = {};  // HistoryFile as SQLite opens it, through folder_
  // The move of StartMovingRows: while it runs, nothing else touches store_.
  std::thread mover_;
  // A checkpoint of the journal after a large move, on a connection of its own: it runs on while
  // the run writes, and ends before the run's connection closes.
  std::thread checkpointer_;
  std::int64_t pendingRows_ = 0;  // appended to pending_messages since the last move
  bool moved_ = false;            // how it went, and why it failed
  StoreError moveError_;

  report::Transcript transcript_;
  ReportWindow reportWindow_;  // the parts of the report kept
  // Where the source's lines begin in transcript_ (with the blank line that closed the file
  // before), and the parts stored by then: a left file whose row tells its state already has its
  // lines dropped while none was stored since.
  std::size_t sourceLinesFrom_ = 0;
  std::int64_t sourceLinesPart_ = 0;
  char utf8_[2 * report::Transcript::kCapacity + 1] = {};  // the transcript's lines in UTF-8
  char fileBuffer_[64 * 1024] = {};                        // a file read for its digest
};

}  // namespace finvsort::history
