// The run driver owns the order of a run. The first step whose result is not kOk ends the work;
// every run then ends the same way: log closed (or a stale one deleted), closing line, key wait.
#include "run/run_driver.h"

#include <memory>

#include "config/config_steps.h"
#include "config/folder_check.h"
#include "config/parameter_file.h"
#include "core/path_builder.h"
#include "folders/folder_prepare.h"
#include "run/command_words.h"
#include "split/source_files.h"

namespace finvsort::run {
namespace {

using config::FolderId;
using report::MessageId;

// Takes the lock of the source folder, so that one run at a time handles it. The lock file lies
// in the source folder; a missing source folder is created for it here (its last level only, as
// the preparation would), a folder made meanwhile by another run counting as made. When neither
// works, the run goes on unlocked and the preparation of the source folder reports why.
// kRunActive when another run holds the lock: reported on the console alone, nothing touched.
ResultCode LockSourceFolder(const config::RunConfig& config, RunContext& run) {
  const auto folderLength =
      static_cast<std::size_t>(config::FolderLength(config, FolderId::kSource));
  const PathBuilder folder(config.SourceFolder, folderLength);
  int osError = 0;
  if (folderLength > 1 &&
      platform::StatPath(folder.c_str(), &osError) == platform::PathKind::kMissing) {
    const PathBuilder withoutSeparator(config.SourceFolder, folderLength - 1);
    (void)platform::MakeFolder(withoutSeparator.c_str(), &osError);
  }
  PathBuilder lockPath = folder;
  (void)lockPath.Append("~finvsort-lock");
  bool busy = false;
  if (!run.lock.Acquire(lockPath.c_str(), &busy, &osError) && busy) {
    run.reporter.ShowOnConsoleOnly(MessageText(MessageId::kAnotherRunActive));
    run.reporter.ShowOnConsoleOnly(folder.c_str());
    return ResultCode::kRunActive;
  }
  return ResultCode::kOk;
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
      config::CheckPatternLengths, config::CheckTemplates,
  };
  for (ConfigStep step : kConfigSteps) {
    result = step(run.config, run.reporter);
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  using RunStep = ResultCode (*)(const config::RunConfig&, RunContext&);
  constexpr RunStep kRunSteps[] = {
      LockSourceFolder,
      PrepareFolders,
      ProcessSources,
  };
  for (RunStep step : kRunSteps) {
    result = step(run.config, run);
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  return ResultCode::kOk;
}

void EndRun(RunContext& run, ResultCode result) {
  int osError = 0;
  if (run.reporter.LogIsOpen()) {
    (void)run.reporter.CloseLog(&osError);
  } else if (run.config.LogPath[0] != '\0' && result != ResultCode::kRunActive) {
    // (The log of a run that found another one at work belongs to that other run.)
    // A run that reported nothing once the log path was known leaves no log, not an old one.
    (void)platform::RemoveFile(run.config.LogPath, &osError);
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
    ShowCommandWordAnswer(word);
    return 0;
  }
  const ResultCode result = RunSteps(context, argc, argv);
  EndRun(context, result);
  return ExitStatus(result);
}

int RunDriver(int argc, char** argv) {
  // The fixed buffers of a run, the delivery table, the reader and the copy buffer (under 1 MiB):
  // one allocation for the whole process.
  const auto context = std::make_unique<RunContext>();
  return RunDriver(argc, argv, *context);
}

}  // namespace finvsort::run
