// The run driver owns the order of a run. The first step whose result is not kOk ends the work;
// every run then ends the same way: log closed (or a stale one deleted), closing line, key wait.
#include "run/run_driver.h"

#include <memory>

#include "config/config_steps.h"
#include "config/folder_check.h"
#include "config/parameter_file.h"
#include "config/run_config.h"
#include "core/limits.h"
#include "core/path_builder.h"
#include "core/result_code.h"
#include "folders/folder_identity.h"
#include "folders/folder_prepare.h"
#include "history/history.h"
#include "history/history_export.h"
#include "platform/platform.h"
#include "platform/platform_whole_file.h"
#include "report/messages.h"
#include "report/reporter.h"
#include "run/command_words.h"
#include "run/run_summary.h"
#include "split/delivery/message_delivery.h"
#include "split/folder_handles.h"
#include "split/source_files.h"
#include "split/split_context.h"

namespace finvsort::run {
namespace {

using config::FolderId;
using report::MessageId;

// Tells why the run cannot have the lock of the source folder, on the console alone: a log would
// belong to the run that holds the folder, and this run touches nothing. kOk when held; kRunActive
// only when a live run holds the lock, which the next run outlasts; kLockUnusable for whatever else
// keeps the lock from the run (an entry at its name that is no lock file of the run's account, a
// file that cannot be made or opened), which every later run would meet too until a person acts.
ResultCode ReportLockOutcome(report::Reporter& reporter, platform::LockOutcome outcome, int osError,
                             const char* folder, const char* lockPath) {
  switch (outcome) {
  case platform::LockOutcome::kHeld:
    return ResultCode::kOk;
  case platform::LockOutcome::kBusy:
    reporter.ShowOnConsoleOnly(MessageText(MessageId::kAnotherRunActive));
    reporter.ShowOnConsoleOnly(folder);
    return ResultCode::kRunActive;
  case platform::LockOutcome::kNotALockFile:
    reporter.ShowOnConsoleOnly(MessageText(MessageId::kLockNameTaken));
    break;
  case platform::LockOutcome::kOtherOwner:
    reporter.ShowOnConsoleOnly(MessageText(MessageId::kLockOfOtherAccount));
    break;
  case platform::LockOutcome::kFailed:
    reporter.ShowOnConsoleOnly(platform::ErrorText(osError));
    reporter.ShowOnConsoleOnly(MessageText(MessageId::kLockOpenFailed));
    break;
  }
  reporter.ShowOnConsoleOnly(lockPath);
  return ResultCode::kLockUnusable;
}

// The lock file's name in the source folder, and its path as reports show it.
constexpr char kLockName[] = "~finvsort-lock";

PathBuilder LockPath(const char* folder) {
  PathBuilder lockPath(folder);
  (void)lockPath.Append(kLockName);
  return lockPath;
}

// Takes the lock of the source folder, so that one run at a time handles it. The lock file lies
// in the source folder, which is opened for it as the preparation opens it: through links of root
// or of the run's own account alone, a missing last level made (a folder made meanwhile by another
// run counting as made). Whatever keeps the folder from being opened, a missing parent, a file in
// its place or another account's link on its path, is left to the preparation, which reports it as
// it would without a lock; nothing is made behind such a link, neither the folder nor the lock
// file. A run that cannot take the lock ends here (see ReportLockOutcome).
ResultCode LockSourceFolder(const config::RunConfig& config, RunContext& run) {
  const char* folder = config::FolderText(config, FolderId::kSource);
  platform::FolderHandle sourceFolder;
  int osError = 0;
  if (sourceFolder.Open(folder, true, &osError) != platform::FolderHandle::OpenOutcome::kOpened) {
    return ResultCode::kOk;  // the preparation reports the folder; the lock comes after it
  }
  const platform::LockOutcome outcome = run.lock.Acquire(sourceFolder, kLockName, &osError);
  if (outcome == platform::LockOutcome::kFailed && platform::IsMissing(osError)) {
    return ResultCode::kOk;  // the folder went again: the preparation reports it
  }
  return ReportLockOutcome(run.reporter, outcome, osError, folder, LockPath(folder).c_str());
}

// Takes the lock once the folders are prepared, when the source folder could not be opened before
// (made meanwhile by someone else), in the folder the preparation opened; no source file is
// touched without it.
ResultCode LockPreparedSourceFolder(const config::RunConfig& config, RunContext& run) {
  if (run.lock.IsHeld()) {
    return ResultCode::kOk;
  }
  const char* folder = config::FolderText(config, FolderId::kSource);
  int osError = 0;
  const platform::LockOutcome outcome =
      run.lock.Acquire(run.split.folders[FolderId::kSource], kLockName, &osError);
  return ReportLockOutcome(run.reporter, outcome, osError, folder, LockPath(folder).c_str());
}

ResultCode PrepareFolders(const config::RunConfig& config, RunContext& run) {
  for (int index = 0; index < kFolderCount; ++index) {
    const auto folder = static_cast<FolderId>(index);
    const ResultCode result = folders::PrepareFolder(
        run.reporter, config::FolderText(config, folder), run.split.folders[folder]);
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  return ResultCode::kOk;
}

// Two folder texts that differ may still name one folder (".\In" and "In", a link back to the
// source folder, letter case on a file system that ignores it). Only the prepared folders can be
// asked what they are, so this comes after the preparation, which touches nothing but folders
// and probe files, and before any source file is opened.
ResultCode RefuseSameFolderTwice(const config::RunConfig& config, RunContext& run) {
  return folders::CheckFoldersDistinct(config, run.reporter);
}

// With HistoryFile the run is recorded from here on: the folders are ready (the history may lie in
// one of them), and no source file is touched yet. The delivery records through it.
ResultCode OpenHistory(const config::RunConfig& config, RunContext& run) {
  if (config.HistoryFile[0] == '\0') {
    return ResultCode::kOk;
  }
  const ResultCode result = run.history.Open(config, run.reporter, ProgramVersion());
  if (result == ResultCode::kOk) {
    run.split.UseRecorder(run.history);
  }
  return result;
}

ResultCode ProcessSources(const config::RunConfig& /*config*/, RunContext& run) {
  return split::ProcessSources(run.split);
}

// Every step up to the source files; the first result other than kOk ends the work.
ResultCode RunSteps(RunContext& run, int argc, char** argv) {
  ResultCode result = config::BuildParameterFileName(run.config, run.reporter, argc, argv);
  if (result != ResultCode::kOk) {
    return result;
  }
  // The configuration is made and checked first; the steps after it only read it.
  using ConfigStep = ResultCode (*)(config::RunConfig&, report::Reporter&);
  constexpr ConfigStep kConfigSteps[] = {
      config::ReadParameterFile,   config::FillDefaults,   config::ValidateFolders,
      config::CheckPatternLengths, config::CheckTemplates, config::CheckHistoryKeys,
  };
  for (ConfigStep step : kConfigSteps) {
    result = step(run.config, run.reporter);
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  if (run.config.HistoryFile[0] != '\0') {
    // Every report line from here on is kept for the run's row in the history.
    run.reporter.KeepTranscript(&run.history.RunTranscript());
  }
  using RunStep = ResultCode (*)(const config::RunConfig&, RunContext&);
  constexpr RunStep kRunSteps[] = {
      LockSourceFolder,      PrepareFolders, LockPreparedSourceFolder,
      RefuseSameFolderTwice, OpenHistory,    ProcessSources,
  };
  for (RunStep step : kRunSteps) {
    if (platform::StopRequested()) {
      run.reporter.ShowText(MessageId::kRunStopped, false);
      return ResultCode::kStopped;
    }
    result = step(run.config, run);
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  return ResultCode::kOk;
}

void EndRun(RunContext& run, ResultCode result) {
  TellHowTheRunWent(run.config, run.reporter, result, run.lock.IsHeld());
  int osError = 0;
  if (run.reporter.LogIsOpen()) {
    (void)run.reporter.CloseLog(&osError);
  } else if (run.config.LogPath[0] != '\0' && result != ResultCode::kRunActive &&
             result != ResultCode::kLockUnusable &&
             !platform::IsWriteProtectedFile(run.config.LogPath)) {
    // (The log of a run that did not get the lock may belong to a run at work on the folder.)
    // A run that reported nothing once the log path was known leaves no log, not an old one; a
    // write-protected old log is kept, as it is by a run that reports something. The log's folder
    // is walked as the log's own opening walks it: an old log behind another account's link is
    // not this run's to remove.
    (void)platform::RemoveOwnFile(run.config.LogPath, &osError);
  }
  // The closing line goes to the console only, never to the log.
  run.reporter.ShowOnConsoleOnly(MessageText(MessageId::kRunFinished), true);
  platform::FlushConsole();
  run.lock.Release();
  if (run.config.ShowInfo != 0) {
    platform::WaitForKey();
  }
}

}  // namespace

int RunDriver(int argc, char** argv, RunContext& context) {
  // A question about the tool itself is answered before anything is read or touched.
  if (const CommandWord word = FindCommandWord(argc, argv); word != CommandWord::kNone) {
    if (word == CommandWord::kHistory) {
      return history::ExportHistory(argc, argv);
    }
    ShowCommandWordAnswer(word);
    return 0;
  }
  // A mistyped option is no parameter file: told on the standard error, and nothing is touched.
  if (IsUnknownOption(argc, argv)) {
    ShowUnknownOption(argv[1]);
    return ExitStatus(ResultCode::kUnknownOption);
  }
  // From here on a stop signal ends the run where a lost lock would, not in the middle of a name.
  platform::CatchStopRequests();
  context.reporter.Tally().NoteStart(platform::UnixTimeNow());
  // The history records the run's end before the log closes, so that a failure there is logged.
  const ResultCode result = context.history.EndRun(RunSteps(context, argc, argv));
  EndRun(context, result);
  return ExitStatus(result);
}

int RunDriver(int argc, char** argv) {
  platform::PrepareProcess();
  // The fixed buffers of a run, the delivery table, the reader and the copy buffer (under 1 MiB):
  // one allocation for the whole process.
  const auto context = std::make_unique<RunContext>();
  return RunDriver(argc, argv, *context);
}

}  // namespace finvsort::run
