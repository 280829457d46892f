// The run's end as the run tells it: counted, shown, and written for other programs.
#include "platform/platform_whole_file.h"
#include "run/run_summary.h"

namespace finvsort::run {
namespace {

// Room for the JSON summary at its largest: every kept left file's path six times over (each
// byte a \u escape) and the texts around them.
constexpr std::size_t kSummaryCapacity = std::size_t{64} * 1024;

void WriteWhole(report::Reporter& reporter, const char* path, const char* text, std::size_t size,
                bool complete) {
  int osError = 0;
  if (complete && platform::ReplaceWholeFile(path, text, size, &osError)) {
    return;
  }
  if (!complete) {
    osError = 0;
  }
  reporter.ShowFailure(osError, false, report::MessageId::kSummaryFileNotWritten, path);
}

}  // namespace

void TellHowTheRunWent(const config::RunConfig& config, report::Reporter& reporter,
                       ResultCode result, bool lockHeld) {
  report::RunTally& tally = reporter.Tally();
  tally.NoteRunResult(result);
  const bool othersRun =
      !lockHeld && (result == ResultCode::kRunActive || result == ResultCode::kLockUnusable);
  if (config.RunSummary == 1) {
    ShowRunSummary(reporter, result, othersRun);
  }
  if (othersRun) {
    return;
  }
  const std::int64_t endedAt = platform::UnixTimeNow();
  char text[kSummaryCapacity];
  std::size_t size = 0;
  if (config.SummaryFile[0] != '\0') {
    const bool complete = MakeSummaryJson(tally, result, endedAt, text, sizeof text, &size);
    WriteWhole(reporter, config.SummaryFile, text, size, complete);
  }
  if (config.MetricsFile[0] != '\0') {
    const std::int64_t lastSuccess =
        result == ResultCode::kOk ? endedAt : LastSuccessIn(config.MetricsFile);
    const bool complete =
        MakeMetrics(tally, result, endedAt, lastSuccess, text, sizeof text, &size);
    WriteWhole(reporter, config.MetricsFile, text, size, complete);
  }
}

}  // namespace finvsort::run
