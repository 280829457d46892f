// The state of one run, owned by the driver and handed to each step: the configuration (filled by
// the configuration steps, read only after them), the reporter with the run log, the lock of the
// source folder, the delivery history, and the split context with the delivery, the reader and the
// copy buffer.
#pragma once

#include "config/run_config.h"
#include "history/history.h"
#include "platform/platform.h"
#include "report/reporter.h"
#include "split/split_context.h"

namespace finvsort::run {

struct RunContext {
  RunContext() : split(config, reporter, lock) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // Destroyed from the last up, and that order is needed: the split context's delivery waits for
  // the table in flight, which uses the history, the lock, the reporter and the configuration;
  // the history may report as it closes. Keep each member below what it uses.
  config::RunConfig config;
  report::Reporter reporter;
  platform::FolderLock lock;  // held from before the folders are prepared to the run's end
  history::History history;   // open from the folders' preparation on when HistoryFile is given
  split::SplitContext split;  // sees the configuration read only
};

}  // namespace finvsort::run
