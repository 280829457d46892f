// Reading the parameter file into the run settings, and the two small text operations it rests on.
#pragma once

#include "run/run_settings.h"

namespace finvsort::run {

// The number of blanks (space, tab, LF, CR) at the start of the text.
int SkipBlanks(const char* text);

// The length of the common start of two texts, ASCII letters compared regardless of case; bytes
// above 127 must be equal. Stops where either text ends or the characters differ.
int MatchPrefixNoCase(const char* a, const char* b);

inline constexpr int kNotThisKey = -1;

// Matches one line (blanks at both ends already removed) against one key and stores its value.
// kNotThisKey when the line is not a line of this key; 0 when the value was copied into
// destination; 3 after reporting a value of the wrong length or a destination already filled.
int ParseParameterLine(RunSettings& settings, const char* line, const char* key, char* destination,
                       int shortest, int longest);

// Reads the file named by ParameterFileName. kOk at the end of the file and also when it cannot be
// opened; kBadParameter after reporting the first faulty line.
[[nodiscard]] ResultCode ReadParameterFile(RunSettings& settings);

}  // namespace finvsort::run
