// Recording source files: the row of a file's handling, made at its first record and given its
// outcome when the file is archived or left.
#include <cstdio>
#include <cstring>

#include "core/one_thread_check.h"
#include "core/position.h"
#include "core/result_code.h"
#include "history/digest_worker.h"
#include "history/history.h"
#include "history/history_facts.h"
#include "history/pending_digests.h"
#include "history/recorder.h"
#include "history/store.h"
#include "history/utf8_text.h"
#include "platform/platform.h"
#include "report/transcript.h"

namespace finvsort::history {
namespace {

// Where the lines of the file just begun start in the transcript: its "Behandlas" line, the last
// one shown, and the blank line before it that closed the file before, when it is there.
std::size_t StartOfSourceLines(const report::Transcript& transcript) {
  const char* text = transcript.data();
  std::size_t start = transcript.size();
  if (start > 0 && text[start - 1] == '\n') {
    --start;
  }
  while (start > 0 && text[start - 1] != '\n') {
    --start;
  }
  if (start >= 2 && text[start - 2] == ' ' && (start == 2 || text[start - 3] == '\n')) {
    start -= 2;
  }
  return start;
}

}  // namespace

void History::BeginSource(const char* path, Position size) {
  const OneThreadAtATime::Entry entry(entered_);
  const std::size_t length = std::strlen(path);
  const std::size_t kept = length < sizeof sourcePath_ ? length : sizeof sourcePath_ - 1;
  std::memcpy(sourcePath_, path, kept);
  sourcePath_[kept] = '\0';
  sourceSize_ = size;
  identity_[0] = '\0';
  source_ = 0;
  handling_ = SourceHandling::kUnjournaled;
  handlingRow_ = 0;
  archived_ = false;
  sourceDigested_ = 0;  // a digest begun for the file before is dropped: the next begins anew
  sourceLinesFrom_ = StartOfSourceLines(transcript_);
  sourceLinesPart_ = part_;
  if (pendingDigests_ != nullptr) {
    // Of another source's rows: the guard would take them for this one's (a run that lost its
    // lock may leave them waiting).
    pendingDigests_->Clear();
    ++changes_;
  }
}

void History::NoteSourceBytes(const void* data, std::size_t size) {
  const OneThreadAtATime::Entry entry(entered_);
  if (copyDigest_ == nullptr) {
    return;  // not open: nothing is recorded
  }
  if (sourceDigested_ == 0) {
    sourceDigestStarted_ = copyDigest_->Start();
  }
  copyDigest_->Update(data, size);
  sourceDigested_ += static_cast<Position>(size);
}

void History::NoteSourceIdentity(const platform::FileIdentity& identity) {
  const OneThreadAtATime::Entry entry(entered_);
  // Who the file is, as its journal knows it: the same file's handling, taken up again after a
  // stop, has the same row. (The status change time is left out, as the journal leaves it out:
  // chmod or a new link to the file does not make it another file.)
  (void)std::snprintf(identity_, sizeof identity_, "%llx:%llx:%llx:%llx",
                      static_cast<unsigned long long>(identity.device),
                      static_cast<unsigned long long>(identity.fileId),
                      static_cast<unsigned long long>(identity.size),
                      static_cast<unsigned long long>(identity.modified));
}

void History::NoteSourceJournal(bool resumed) {
  const OneThreadAtATime::Entry entry(entered_);
  // The identity alone cannot tell a file from the next one on its freed inode with its size and
  // time: the journal can, since the removal of a finished file removes its journal too.
  handling_ = resumed ? SourceHandling::kResumed : SourceHandling::kBegun;
}

ResultCode History::RecordSourceArchived(const char* archivePath) {
  const OneThreadAtATime::Entry entry(entered_);
  if (!SettleMove()) {
    return ResultCode::kIoFailed;
  }
  DropRowsAheadOfDisk();  // (the delivery flushed first: none are)
  archived_ = true;
  char hex[platform::Sha256::kHexSize];
  const bool known = TakeSourceDigest(hex);
  char archiveText[kPathTextSize];
  StoreError error;
  Now();
  // The rows of the last group go first; this commit waits for the disk, since the source is
  // removed next and nothing would bring its record back.
  if ((store_.InTransaction() && !store_.Commit(error)) || !store_.Begin(true, error) ||
      !MovePending(error) || !ReleaseAllClaims(error) || !EnsureSource(error) ||
      !store_.SetSourceOutcome(source_, SourceOutcomeName(SourceOutcome::kArchived), 0,
                               StoredText(archivePath, archiveText, sizeof archiveText),
                               known ? hex : nullptr, now_, error) ||
      !StoreTranscript(true, error) || !store_.Commit(error)) {
    return WriteFailed(error);
  }
  rowsUncommitted_ = false;
  return ResultCode::kOk;
}

SourceRecord History::FinishSource(ResultCode result) {
  const OneThreadAtATime::Entry entry(entered_);
  const ResultCode recorded = RecordSourceEnd(result);
  // A history that failed, now or before, ends the run.
  return SourceRecord{recorded, failed_};
}

ResultCode History::RecordSourceEnd(ResultCode result) {
  if (!open_) {
    return result;
  }
  if (!SettleMove()) {
    return ResultCode::kIoFailed;
  }
  DropRowsAheadOfDisk();
  StoreError error;
  // The source's rows move into messages in this transaction, which then speak for its keys:
  // its claims go, those of messages dropped with them, which another run may name now.
  if (skipResent_ && (!EnsureTransaction(error) || !ReleaseAllClaims(error))) {
    return WriteFailed(error);
  }
  if (result == ResultCode::kLockUnusable || result == ResultCode::kStopped) {
    // Another run may hold the folder and this file's row now: only the rows of the messages
    // this run named are kept, and the row of the file is that run's to write. A stopped run
    // leaves the file's row to the next run too, as a killed one does.
    if (store_.InTransaction() &&
        (!MovePending(error) || !StoreTranscript(true, error) || !store_.Commit(error))) {
      return WriteFailed(error);
    }
    return result;
  }
  SourceOutcome outcome = SourceOutcome::kArchived;
  int code = 0;
  int osError = 0;
  if (result == ResultCode::kSourceNotRemoved) {
    outcome = SourceOutcome::kNotRemoved;
  } else if (result != ResultCode::kOk) {
    outcome = SourceOutcome::kFault;
    code = ExitStatus(result);
  } else if (identity_[0] == '\0') {
    outcome = SourceOutcome::kInUse;  // the one way through without opening the file
  } else if (!archived_) {
    outcome = SourceOutcome::kNoMessages;
  } else if (platform::StatPath(sourcePath_, &osError) != platform::PathKind::kMissing) {
    outcome = SourceOutcome::kChanged;  // archived, and a file (another, or more) is left there
  }
  if (outcome == SourceOutcome::kArchived) {
    // The rows moved when the archive copy was recorded; only the report's last lines wait.
    if (store_.InTransaction() && (!StoreTranscript(true, error) || !store_.Commit(error))) {
      return WriteFailed(error);
    }
    return result;
  }
  char hex[platform::Sha256::kHexSize];
  const bool known = outcome == SourceOutcome::kNoMessages && DigestFile(sourcePath_, hex);
  bool skipped = false;
  if (!SkipUnchangedLeft(outcome, code, known ? hex : nullptr, skipped, error)) {
    return WriteFailed(error);
  }
  if (skipped) {
    return result;
  }
  Now();
  if (!EnsureTransaction(error) || !MovePending(error) || !EnsureSource(error) ||
      !store_.SetSourceOutcome(source_, SourceOutcomeName(outcome), code, nullptr,
                               known ? hex : nullptr, now_, error) ||
      !StoreTranscript(true, error) || !store_.Commit(error)) {
    return WriteFailed(error);
  }
  return result;
}

// A file left as the run before left it (yesterday's file without messages, found again) adds
// nothing: when the row that holds its identity records its path, outcome, fault and digest, no
// row is made, and its lines of the report are not stored, so that a folder of left files costs
// the history nothing per run. Only a handling that recorded nothing yet, and whose identity its
// row would hold, is asked about. skipped tells whether it was so; false on failure.
bool History::SkipUnchangedLeft(SourceOutcome outcome, int code, const char* sha256, bool& skipped,
                                StoreError& error) {
  skipped = false;
  if (source_ != 0 || handlingRow_ != 0 || handling_ == SourceHandling::kUnjournaled ||
      identity_[0] == '\0') {
    return true;
  }
  char pathText[kPathTextSize];
  LeftSource left;
  left.identity = identity_;
  left.path = StoredText(sourcePath_, pathText, sizeof pathText);
  left.outcome = SourceOutcomeName(outcome);
  left.faultCode = code;
  left.sha256 = sha256;
  if (!store_.IsLeftUnchanged(left, skipped, error)) {
    return false;
  }
  if (!skipped) {
    return true;
  }
  // Lines of the file already stored (a part filled meanwhile) stay; the claims let go are
  // committed.
  if (part_ == sourceLinesPart_) {
    transcript_.Truncate(sourceLinesFrom_);
  }
  return !store_.InTransaction() || store_.Commit(error);
}

}  // namespace finvsort::history
