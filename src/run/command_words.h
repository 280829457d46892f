// The words that ask the tool about itself instead of naming a parameter file: the usage text and
// the version, each only when it is the one word on the command line.
#pragma once

namespace finvsort::run {

enum class CommandWord {
  kNone,     // the words name the parameter file, as always
  kHelp,     // --help, -h, or /? on Windows
  kVersion,  // --version
  kHistory,  // --history: the delivery history exported (history/history_export.h)
};

// kHelp or kVersion when the command line (the program's own name first) holds exactly one
// argument and it is one of those words, spelt exactly; kHistory when the first argument is
// --history, whatever follows it (the export's options and parameter file); kNone for every
// other command line.
CommandWord FindCommandWord(int argc, char** argv);

// Writes the answer to the word on the console: the Swedish usage text, with the console's
// letters, or the line "finvsort <version>". Reads nothing and touches no file. kNone writes
// nothing, and so does kHistory, which the driver answers with the export.
void ShowCommandWordAnswer(CommandWord word);

// The program's version, "1.0.0".
const char* ProgramVersion();

}  // namespace finvsort::run
