// Recording the run, its source files and their messages. Rows are written inside one open
// transaction that the group's or the source's end commits; the lines of the report go with them
// in parts, so that a run stopped at any moment has its report up to its last commit. The opening
// for a run is in history_open.cc.
#include "history/history.h"

#include <cstddef>
#include <cstdint>
#include <thread>

#include "history/utf8_text.h"
#include "platform/platform.h"

namespace finvsort::history {
namespace {

using report::MessageId;

// The report parts are stored once this much waits (and at every commit).
constexpr std::size_t kTranscriptPart = report::Transcript::kCapacity / 4;

// The journal's pages that make a checkpoint of their own worth its two flushes.
constexpr std::int64_t kCheckpointBytes = std::int64_t{8} * 1024 * 1024;

}  // namespace

History::~History() {
  if (mover_.joinable()) {
    mover_.join();
  }
  EndCheckpoint();
}

void History::EndCheckpoint() {
  if (checkpointer_.joinable()) {
    checkpointer_.join();
  }
}

void History::StartMovingRows() {
  const OneThreadAtATime::Entry entry(entered_);
  if (!open_ || failed_ || mover_.joinable()) {
    return;
  }
  moved_ = false;
  ++changes_;
  // Rows that wait since an earlier commit, or in the transaction still open, go alike. The move
  // stays in that transaction: the last group's rows in it are committed after the flush that
  // makes its names durable.
  pendingRows_ = 0;
  mover_ = std::thread([this] {
    moved_ = (store_.InTransaction() || store_.Begin(true, moveError_)) &&
             store_.MovePending(moveError_) && ReleaseAllClaims(moveError_);
  });
}

// Waits for the move of StartMovingRows, if one runs: false when it failed (and was reported now)
// or the history had failed before.
bool History::SettleMove() {
  if (mover_.joinable()) {
    mover_.join();
    if (!moved_) {
      (void)WriteFailed(moveError_);
    } else if (pendingDigests_ != nullptr) {
      pendingDigests_->Clear();
      ++changes_;
    }
    // A large source's pages go back into the database beside the run's next steps instead of
    // at the close; a small one's wait for more. One checkpoint at a time.
    if (moved_ && !checkpointer_.joinable() && store_.TakeLargeJournal(kCheckpointBytes)) {
      checkpointer_ =
          std::thread([this, vfs = store_.VfsName()] { CheckpointDatabase(library_, vfs); });
    }
  }
  return !failed_;
}

// Reports a failure once: the system's error text where SQLite names one, else SQLite's, then
// what failed and the history file. The open transaction is dropped; every later call fails.
ResultCode History::Fail(const StoreError& error, MessageId what, bool indented) {
  if (!failed_) {
    failed_ = true;
    store_.Rollback();
    if (error.osError != 0) {
      reporter_->ShowErrorText(error.osError, indented);
    } else {
      reporter_->Show(error.text, nullptr, indented, false);
    }
    reporter_->ShowText(what, true);
    reporter_->ShowName(path_, true);
  }
  return ResultCode::kIoFailed;
}

// Every transaction waits for the disk at its commit: a group's rows are durable before the next
// group is named, so that a power cut loses the rows of one group at most, which the source's
// journal still tells the next run of.
bool History::EnsureTransaction(StoreError& error) {
  return store_.InTransaction() || store_.Begin(true, error);
}

// Drops the open transaction when it holds rows whose names may not be durable (a flush failed or
// never came): committed, a power cut could leave them telling of files that are not there. The
// source's journal still holds what was named, and the next run records it.
void History::DropRowsAheadOfDisk() {
  if (!rowsAheadOfDisk_) {
    return;
  }
  rowsAheadOfDisk_ = false;
  rowsUncommitted_ = false;
  store_.Rollback();
  source_ = 0;
  if (pendingDigests_ != nullptr) {
    pendingDigests_->Clear();
  }
  ++changes_;
}

// Moves the rows that wait into messages, where the guard's lookups then find them by their index.
bool History::MovePending(StoreError& error) {
  ++changes_;
  pendingRows_ = 0;
  if (!store_.MovePending(error)) {
    return false;
  }
  if (pendingDigests_ != nullptr) {
    pendingDigests_->Clear();
  }
  return true;
}

bool History::EnsureSource(StoreError& error) {
  if (source_ != 0) {
    return true;
  }
  char pathText[kPathTextSize];
  SourceRow row;
  row.run = run_;
  // Without a journal nothing of the file is handled: its row takes up no other.
  row.identity =
      identity_[0] != '\0' && handling_ != SourceHandling::kUnjournaled ? identity_ : nullptr;
  row.path = StoredText(sourcePath_, pathText, sizeof pathText);
  row.size = sourceSize_;
  row.recorded = now_;
  // A new handling takes no earlier one's row, whose messages the guard would then take for this
  // file's own and whose rows this file's would meet: the earlier rows let the identity go (all
  // but this handling's own row, when it was committed before a rollback).
  if (row.identity != nullptr && handling_ == SourceHandling::kBegun &&
      !store_.ReleaseIdentity(identity_, handlingRow_, error)) {
    return false;
  }
  if (!store_.UpsertSource(row, source_, error)) {
    return false;
  }
  handlingRow_ = source_;
  return true;
}

// Stores the lines that wait, each as UTF-8 (a line that is not UTF-8 already is the log's
// ISO-8859-1), once a part's worth waits or when all is set.
bool History::StoreTranscript(bool all, StoreError& error) {
  const std::size_t size = transcript_.size();
  if (size == 0 || (!all && size < kTranscriptPart)) {
    return true;
  }
  const char* text = transcript_.data();
  std::size_t written = 0;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\n' || i + 1 == size) {
      const std::size_t lineLength = i + 1 - lineStart;
      written += ToUtf8(text + lineStart, lineLength, SingleByteSet::kLatin1, utf8_ + written,
                        sizeof utf8_ - written);
      lineStart = i + 1;
    }
  }
  transcript_.Clear();
  const std::int64_t part = part_++;
  if (!store_.AddReportPart(run_, part, utf8_, written, error)) {
    return false;
  }
  // (A part rolled back after it was told stays counted: the window is a part larger at most.)
  reportWindow_.Add(part, static_cast<std::int64_t>(written));
  std::int64_t dropped = 0;
  while (reportWindow_.TakeDropped(dropped)) {
    if (!store_.DropReportPart(run_, dropped, ReportLost(), error)) {
      return false;
    }
  }
  return true;
}

// Reads the file at path whole for its digest (lower-case hex). false when it cannot be read.
bool History::DigestFile(const char* path, char (&hex)[platform::Sha256::kHexSize]) {
  sourceDigested_ = 0;  // the source's digest begun and not taken is dropped: Start begins anew
  platform::InputFile file;
  int osError = 0;
  // Walked as the source was: another account's link is not followed for a digest either.
  if (!sourceDigest_.Start() ||
      file.OpenUnlessBeingWritten(path, &osError) != platform::InputFile::OpenOutcome::kOpened) {
    return false;
  }
  for (;;) {
    const std::ptrdiff_t count = file.Read(fileBuffer_, sizeof fileBuffer_, &osError);
    if (count < 0) {
      return false;
    }
    if (count == 0) {
      break;
    }
    sourceDigest_.Update(fileBuffer_, static_cast<std::size_t>(count));
  }
  return sourceDigest_.Finish(hex);
}

// The digest of the source's bytes as the archive copy read them, when it read them all; else
// the file read once more.
bool History::TakeSourceDigest(char (&hex)[platform::Sha256::kHexSize]) {
  if (sourceDigested_ == sourceSize_ && sourceSize_ > 0 && sourceDigestStarted_ &&
      copyDigest_ != nullptr) {
    sourceDigested_ = 0;
    return copyDigest_->Finish(hex);
  }
  return DigestFile(sourcePath_, hex);
}

ResultCode History::CommitGroup() {
  const OneThreadAtATime::Entry entry(entered_);
  if (mover_.joinable() && !rowsUncommitted_) {
    // The move's transaction holds nothing that waits for this commit: it is committed with the
    // source's record, and the run goes on beside it.
    return failed_ ? ResultCode::kIoFailed : ResultCode::kOk;
  }
  if (!SettleMove()) {
    return ResultCode::kIoFailed;
  }
  StoreError error;
  // (The claims this run holds run on from now: a run that commits is at work.)
  if (!rowsAheadOfDisk_ && store_.InTransaction() &&
      ((skipResent_ && !store_.RenewClaimant(run_, committedTable_, kClaimLeaseSeconds, error)) ||
       !StoreTranscript(true, error) || !store_.Commit(error))) {
    return WriteFailed(error);
  }
  rowsUncommitted_ = rowsUncommitted_ && store_.InTransaction();
  return ResultCode::kOk;
}

ResultCode History::EndRun(ResultCode result) {
  const OneThreadAtATime::Entry entry(entered_);
  if (!open_) {
    return result;
  }
  if (const bool failedBefore = failed_; !SettleMove() && !failedBefore) {
    // The move of the last source's rows failed, just reported: the run's end is tried as below.
    result = result == ResultCode::kOk ? ResultCode::kIoFailed : result;
  }
  DropRowsAheadOfDisk();
  // Done before the close, which then finds the journal copied and removes it.
  EndCheckpoint();
  StoreError error;
  Now();
  if (failed_) {
    // Once more, quietly: a history that failed for a moment (a full disk freed) still gets
    // the run's end; the next run completes what is missing.
    store_.Rollback();
    if (store_.Begin(true, error) && MovePending(error) && StoreTranscript(true, error) &&
        store_.EndRun(run_, now_, ExitStatus(result), ReportLost(), error)) {
      (void)store_.Commit(error);
    }
    store_.Rollback();
    return result;
  }
  if ((store_.InTransaction() && !store_.Commit(error)) || !store_.Begin(true, error) ||
      !MovePending(error) || !ReleaseAllClaims(error) ||
      (skipResent_ && !store_.LeaveClaimant(run_, error)) || !StoreTranscript(true, error) ||
      !store_.EndRun(run_, now_, ExitStatus(result), ReportLost(), error) ||
      !store_.Commit(error)) {
    const ResultCode failed = WriteFailed(error);
    return result == ResultCode::kOk ? failed : result;
  }
  return result;
}

}  // namespace finvsort::history
