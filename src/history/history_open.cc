// Opening the history for a run: its file refused where the sources lie, the waits for other runs
// that hold it, the run's start recorded, and with the guard the run's claimant row.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/run_config.h"
#include "core/limits.h"
#include "core/result_code.h"
#include "core/text_rules.h"
#include "history/digest_worker.h"
#include "history/history.h"
#include "history/pending_digests.h"
#include "history/store.h"
#include "history/utf8_text.h"
#include "platform/platform.h"
#include "platform/platform_run_facts.h"
#include "report/messages.h"
#include "report/reporter.h"

namespace finvsort::history {
namespace {

using report::MessageId;

// The open's waits for other runs that hold the history: a pause between two tries, the wait
// after which the run tells that it waits, and the wait after which the open fails. Once open,
// each statement waits up to kRunBusyWait milliseconds.
constexpr int kBusyPauseMilliseconds = 50;
constexpr auto kBusyNoticeAfter = std::chrono::seconds(2);
constexpr auto kOpenWaitLimit = std::chrono::seconds(60);
constexpr int kRunBusyWait = 30000;

// Whether path names a file in folder (device and entry of the two folders the same).
bool LiesInFolder(const char* path, const char* folder) {
  char parent[kFolderBufferSize];
  std::size_t length = std::strlen(path);
  while (length > 0 && !IsSeparator(path[length - 1])) {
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

}  // namespace finvsort::history
