// The steps that make a run's configuration, after the parameter file is read: the parameter
// file's name from the command line, the defaults, and the checks of patterns and templates. Each
// reports its fault itself; the first result other than kOk ends the run.
#pragma once

#include "config/run_config.h"
#include "core/result_code.h"
#include "report/reporter.h"

namespace finvsort::config {

// Joins the arguments into the parameter file name: one blank between arguments, double quotes
// dropped, at most 260 characters; Param.txt when nothing is left. kParameterFileNameTooLong
// after reporting once for every argument in which a character was refused.
[[nodiscard]] ResultCode BuildParameterFileName(RunConfig& config, report::Reporter& reporter,
                                                int argc, char** argv);

// Gives every folder, template and the pattern list that the parameter file left out its
// default. Always kOk.
[[nodiscard]] ResultCode FillDefaults(RunConfig& config, report::Reporter& reporter);

// Refuses a pattern that makes a path longer than 259 bytes with the source folder.
[[nodiscard]] ResultCode CheckPatternLengths(RunConfig& config, report::Reporter& reporter);

// Checks both naming templates and cuts each into its element paths.
[[nodiscard]] ResultCode CheckTemplates(RunConfig& config, report::Reporter& reporter);

// Refuses SkipResentMessages = YES without a HistoryFile: the guard has nothing to look in.
[[nodiscard]] ResultCode CheckHistoryKeys(RunConfig& config, report::Reporter& reporter);

}  // namespace finvsort::config
