// The words after --history: the options that choose what the export gives and where, then the
// words of the parameter file's name, as a run takes them.
#pragma once

#include <cstdint>

#include "history/export_values.h"

namespace finvsort::history {

struct ExportOptions {
  char since[kIsoDateSize] = {};  // --since: the first day (UTC) whose messages are given; or empty
  char until[kIsoDateSize] = {};  // --until: the last day (UTC) whose messages are given; or empty
  std::int64_t run = 0;           // --run: the one run whose messages are given; 0 for every run
  const char* workbook = nullptr;  // --xlsx: the workbook's file (a word of argv), or null for CSV
  // The words of argv from this index on name the parameter file (none: Param.txt).
  int firstParameterWord = 0;
};

enum class ExportWordsOutcome {
  kRead,
  kUnknownOption,  // a word that begins with '-' and is no option (word)
  kValueMissing,   // an option as the last word (word)
  kGivenTwice,     // an option given twice (word)
  kDateFaulty,     // no real day in the form 2026-12-18 (word: the value)
  kRunFaulty,      // no whole number from 1 (word: the value)
};

struct ExportWords {
  ExportWordsOutcome outcome = ExportWordsOutcome::kRead;
  const char* word = nullptr;  // the word the outcome is about
};

// Reads argv[2] on (argv[1] is --history). Each option takes its value as the next word
// ("--since 2026-12-01") or after '=' ("--since=2026-12-01"). The options end at the first word
// that does not begin with '-', or after the word "--"; a parameter file whose name begins with
// '-' is named as ./-name or after "--".
[[nodiscard]] ExportWords ReadExportWords(int argc, char** argv, ExportOptions& options);

}  // namespace finvsort::history
