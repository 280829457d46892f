// The answers to the words that ask the tool about itself: the usage text and the version. They
// go to the console only, like the closing line of a run; nothing is read and nothing is touched.
#include "run/command_words.h"

#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "report/messages.h"

#ifndef FINVSORT_VERSION
#error "FINVSORT_VERSION must be set by the build (the project version)"
#endif

namespace finvsort::run {
namespace {

constexpr char kVersionLine[] = "finvsort " FINVSORT_VERSION "\n";

// The usage text, one line each, stored in ISO-8859-1 like every other text of the tool. The
// lines are made from man/usage.txt, the source of the man page's options and exit codes as well.
constexpr const char* kUsageLines[] = {
#include "usage_lines.inc"
};

// Longer than any usage line, so that each line is converted in one piece.
constexpr std::size_t kLineBufferSize = 96;
static_assert(
    [] {
      for (const char* line : kUsageLines) {
        if (std::string_view(line).size() >= kLineBufferSize) {
          return false;
        }
      }
      return true;
    }(),
    "a usage line is longer than the line buffer");

struct WordMeaning {
  const char* word;
  CommandWord meaning;
};

constexpr WordMeaning kWords[] = {
    {"--help", CommandWord::kHelp},
    {"-h", CommandWord::kHelp},
#if defined(_WIN32)
    // The Windows way to ask for help; elsewhere "/?" is a path like any other.
    {"/?", CommandWord::kHelp},
#endif
    {"--version", CommandWord::kVersion},
    {"--history", CommandWord::kHistory},
};

void ShowUsage() {
  char line[kLineBufferSize];
  for (const char* text : kUsageLines) {
    report::ToConsoleChars(text, line);
    const std::size_t length = std::strlen(line);
    line[length] = '\n';
    platform::WriteConsole(line, length + 1);
  }
}

}  // namespace

CommandWord FindCommandWord(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    return CommandWord::kNone;
  }
  for (const WordMeaning& entry : kWords) {
    if (std::strcmp(argv[1], entry.word) == 0) {
      // The export takes its options and parameter file after the word; the others stand alone.
      return argc == 2 || entry.meaning == CommandWord::kHistory ? entry.meaning
                                                                 : CommandWord::kNone;
    }
  }
  return CommandWord::kNone;
}

void ShowCommandWordAnswer(CommandWord word) {
  switch (word) {
  case CommandWord::kNone:
  case CommandWord::kHistory:
    return;
  case CommandWord::kHelp:
    ShowUsage();
    break;
  case CommandWord::kVersion:
    platform::WriteConsole(kVersionLine, sizeof kVersionLine - 1);
    break;
  }
  platform::FlushConsole();
}

const char* ProgramVersion() {
  return FINVSORT_VERSION;
}

}  // namespace finvsort::run
