// Recording the run, its source files and their messages. Rows are written inside one open
// transaction that the group's or the source's end commits; the lines of the report go with them
// in parts, so that a run stopped at any moment has its report up to its last commit.
#include "history/history.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "history/utf8_text.h"
#include "platform/platform_run_facts.h"

namespace finvsort::history {
namespace {

using report::MessageId;

// The report parts are stored once this much waits (and at every commit).
constexpr std::size_t kTranscriptPart = report::Transcript::kCapacity / 4;

// The open's waits for other runs that hold the history: a pause between two tries, the wait
// after which the run tells that it waits, and the wait after which the open fails. Once open,
// each statement waits up to kRunBusyWait milliseconds.
constexpr int kBusyPauseMilliseconds = 50;
constexpr auto kBusyNoticeAfter = std::chrono::seconds(2);
constexpr auto kOpenWaitLimit = std::chrono::seconds(60);
constexpr int kRunBusyWait = 30000;

// The journal's pages that make a checkpoint of their own worth its two flushes.
constexpr std::int64_t kCheckpointBytes = std::int64_t{8} * 1024 * 1024;

// Whether path names a file in folder (device and entry of the two folders the same).
bool LiesInFolder(const char* path, const char* folder) {
  char parent[kFolderBufferSize];
  std::size_t length = std::strlen(path);
  while (length > 0 && path[length - 1] != '\\' && path[length - 1] != '/') {
    --length;
  }
  if (length >= sizeof parent) {
    return false;
  }
  std::memcpy(parent, path, length);
  parent[length] = '\0';
  platform::FileIdentity ofParent;
  platform::FileIdentity ofFolder;
  int osError = 0;
  return platform::IdentityOfPath(length == 0 ? "." : parent, &ofParent, &osError) &&
         platform::IdentityOfPath(folder[0] == '\0' ? "." : folder, &ofFolder, &osError) &&
         ofParent.device == ofFolder.device && ofParent.fileId == ofFolder.fileId;
}

}  // namespace

ResultCode History::Open(const config::RunConfig& config, report::Reporter& reporter,
                         const char* programVersion) {
  const OneThreadAtATime::Entry entry(entered_);
  reporter_ = &reporter;
  std::memcpy(path_, config.HistoryFile, sizeof path_);
  skipResent_ = config.SkipResentMessages == 1;
  // There the database, its journal and its index would be taken for source files.
  if (LiesInFolder(path_, config::FolderText(config, config::FolderId::kSource))) {
    reporter.ShowTextAndName(MessageId::kParameterFaulty, "HistoryFile", false);
    return ResultCode::kBadParameter;
  }
  StoreError error;
  // The history's folder is walked as the run's folders are, and SQLite reaches the file through
  // the folder held: never through another account's link, on the way or at the file's name.
  char name[kFolderBufferSize];
  bool asGiven = false;
  switch (folder_.OpenFolderOf(path_, name, sizeof name, &error.osError)) {
  case platform::FolderHandle::OpenOutcome::kOpened:
    break;
  case platform::FolderHandle::OpenOutcome::kPlacedByOther:
    // As one of the run's folders would be refused; the history's open fails with it.
    failed_ = true;
    reporter.ShowText(MessageId::kFolderOfOtherAccount, false);
    reporter.ShowText(MessageId::kHistoryOpenFailed, true);
    reporter.ShowName(path_, true);
    return ResultCode::kIoFailed;
  case platform::FolderHandle::OpenOutcome::kHeldByFile:
  case platform::FolderHandle::OpenOutcome::kFailed:
    return Fail(error, MessageId::kHistoryOpenFailed, false);
  }
  if (!folder_.LibraryPathOf(name, library_, sizeof library_, &asGiven)) {
    std::memcpy(error.text, "file name too long", sizeof "file name too long");
    return Fail(error, MessageId::kHistoryOpenFailed, false);
  }
  if (skipResent_) {
    pendingDigests_ = std::make_unique<PendingDigests>();
  }
  copyDigest_ = std::make_unique<DigestWorker>();
  char host[256];
  char account[256];
  char parameterFile[1024];
  platform::HostName(host, sizeof host);
  platform::AccountName(account, sizeof account);
  if (!platform::FullPath(config.ParameterFileName, parameterFile, sizeof parameterFile)) {
    std::memcpy(parameterFile, config.ParameterFileName, sizeof config.ParameterFileName);
  }
  char hostText[3 * sizeof host];
  char accountText[3 * sizeof account];
  char parameterText[3 * sizeof parameterFile];
  Now();
  RunRow row;
  row.started = now_;
  row.host = StoredText(host, hostText, sizeof hostText);
  row.account = StoredText(account, accountText, sizeof accountText);
  row.parameterFile = StoredText(parameterFile, parameterText, sizeof parameterText);
  row.version = programVersion;
  // The claims' holder: the host and the source folder's full path.
  char sourceFolder[kFolderBufferSize];
  if (!platform::FullPath(config::FolderText(config, config::FolderId::kSource), sourceFolder,
                          sizeof sourceFolder)) {
    std::memcpy(sourceFolder, config::FolderText(config, config::FolderId::kSource),
                sizeof sourceFolder);
  }
  char sourceText[3 * sizeof sourceFolder];
  (void)std::snprintf(holder_, sizeof holder_, "%s:%s", row.host,
                      StoredText(sourceFolder, sourceText, sizeof sourceText));
  // Runs of other channels with the same history may hold it for a while (one makes its tables,
  // one moves a large source's rows): the open is tried again until they let go, and a long wait
  // is told once.
  const auto started = std::chrono::steady_clock::now();
  bool told = false;
  Store::OpenOutcome outcome = Store::OpenOutcome::kFailed;
  for (;;) {
    outcome = OpenAndRecordStart(row, asGiven, error);
    const auto waited = std::chrono::steady_clock::now() - started;
    if (outcome != Store::OpenOutcome::kFailed || !error.busy || waited >= kOpenWaitLimit) {
      break;
    }
    if (platform::StopRequested()) {
      // The run's start is not recorded, so there is no row whose end to record either.
      open_ = false;
      reporter.ShowText(MessageId::kRunStopped, false);
      return ResultCode::kStopped;
    }
    if (!told && waited >= kBusyNoticeAfter) {
      reporter.ShowText(MessageId::kHistoryInUse, false);
      told = true;
    }
    error = StoreError{};
    platform::SleepMilliseconds(kBusyPauseMilliseconds);
  }
  open_ = store_.IsOpen();
  switch (outcome) {
  case Store::OpenOutcome::kOpened:
    store_.WaitWhenBusy(kRunBusyWait);
    return ResultCode::kOk;
  case Store::OpenOutcome::kTooNew:
    reporter.ShowText(MessageId::kHistoryTooNew, false);
    reporter.ShowName(path_, true);
    return ResultCode::kBadParameter;
  case Store::OpenOutcome::kFailed:
  case Store::OpenOutcome::kEmpty:
    break;
  }
  return Fail(error, MessageId::kHistoryOpenFailed, false);
}

// Opens the store and records the run's start in it. kFailed with the store left open when the
// start could not be recorded.
Store::OpenOutcome History::OpenAndRecordStart(const RunRow& row, bool asGiven, StoreError& error) {
  const Store::OpenOutcome outcome = store_.Open(library_, true, error, asGiven);
  if (outcome != Store::OpenOutcome::kOpened) {
    return outcome;
  }
  // The rows that a run stopped before its source's end left pending go where they belong first.
  if (!store_.Begin(false, error) || !MovePending(error) || !store_.InsertRun(row, run_, error) ||
      !store_.NoteRowOrder(run_, error) || (skipResent_ && !EnterClaimant(error)) ||
      !store_.Commit(error)) {
    store_.Rollback();
    return Store::OpenOutcome::kFailed;
  }
  return Store::OpenOutcome::kOpened;
}

// With the guard: the run's claimant row, and the claims an earlier run of this source folder
// left when it stopped, which this run takes over for the first source it finishes (normally the
// one that run stopped in), so that other runs need not wait for their leases.
bool History::EnterClaimant(StoreError& error) {
  bool adopted = false;
  adoptedTable_ = BeginClaimedTable();
  if (!store_.EnterClaimant(run_, holder_, kClaimLeaseSeconds, error) ||
      !store_.AdoptClaims(run_, holder_, adoptedTable_, adopted, error)) {
    return false;
  }
  claimsHeld_ = claimsHeld_ || adopted;
  return true;
}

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
