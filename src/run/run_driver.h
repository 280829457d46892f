// The whole life of one run: command line, parameter file, defaults, folder and template checks,
// folder preparation, source patterns, and the end that every run reaches.
#pragma once

#include "run/run_context.h"

namespace finvsort::run {

// Runs the tool with the command-line arguments (the program's own name first) and gives the
// process exit status, the run's result code.
int RunDriver(int argc, char** argv);

// The same with a run context made by the caller, so that tests can place hooks.
int RunDriver(int argc, char** argv, RunContext& context);

}  // namespace finvsort::run
