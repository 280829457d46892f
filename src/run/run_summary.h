// How a run went, told at its end: the summary lines (RunSummary = YES) and the summary and
// metrics files (SummaryFile, MetricsFile), all made from the reporter's counts.
#pragma once

#include <cstdint>

#include "config/run_config.h"
#include "core/result_code.h"
#include "report/reporter.h"

namespace finvsort::run {

// The summary lines, on the console and in the run log, or with consoleOnly on the console alone.
void ShowRunSummary(report::Reporter& reporter, ResultCode result, bool consoleOnly);

// The JSON summary into text (a buffer of capacity bytes); false when it did not fit.
[[nodiscard]] bool MakeSummaryJson(const report::RunTally& tally, ResultCode result,
                                   std::int64_t endedAt, char* text, std::size_t capacity,
                                   std::size_t* size);

// The metrics in the Prometheus text format into text; lastSuccess is the end of the last run
// that ended with 0 (this one's, or the old file's), 0 when none is known.
[[nodiscard]] bool MakeMetrics(const report::RunTally& tally, ResultCode result,
                               std::int64_t endedAt, std::int64_t lastSuccess, char* text,
                               std::size_t capacity, std::size_t* size);

// The last success time in an old metrics file at path; 0 when there is none or it is unreadable.
std::int64_t LastSuccessIn(const char* path);

// Everything the run tells of itself at its end: its result counted, the lines when asked for,
// and the files when asked for. A run that never held the source folder's lock (10, 12) shows its
// lines on the console alone and writes no file, as it leaves the log alone: all three may belong
// to the run that holds the folder. A file that cannot be written is reported; the result stays.
void TellHowTheRunWent(const config::RunConfig& config, report::Reporter& reporter,
                       ResultCode result, bool lockHeld);

}  // namespace finvsort::run
