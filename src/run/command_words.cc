// The answers to the words that ask the tool about itself: the usage text and the version. They
// go to the console only, like the closing line of a run; nothing is read and nothing is touched.
#include "run/command_words.h"

#include <cstring>
#include <string_view>

#include "core/limits.h"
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

// The short text for a first word that looks like an option and is none; the word follows the
// first line.
constexpr char kUnknownOptionLine[] = "finvsort: ok\xE4nt alternativ: ";
constexpr const char* kShortUsageLines[] = {
    "Anv\xE4ndning: finvsort [parameterfil]",
    "finvsort --help visar hela hj\xE4lpen.",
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
      for (const char* line : kShortUsageLines) {
        if (std::string_view(line).size() >= kLineBufferSize) {
          return false;
        }
      }
      return std::string_view(kUnknownOptionLine).size() < kLineBufferSize;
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

// Writes a text of the tool to the standard error, with the console's letters and a line end.
void ShowOnStandardError(const char* text, bool lineEnd) {
  char line[kLineBufferSize];
  report::ToConsoleChars(text, line);
  const std::size_t length = std::strlen(line);
  line[length] = '\n';
  platform::WriteConsole(line, length + (lineEnd ? 1 : 0), platform::ConsoleStream::kError);
}

// True when something stands at the name: a file, a folder, anything a run would report as its
// parameter file. A name that cannot be asked about for another reason (no search right on the
// way) counts as standing there, so that the run reports it as it always did.
bool NameExists(const char* name) {
  platform::FileIdentity identity;
  int osError = 0;
  return platform::IdentityOfPath(name, &identity, &osError) || !platform::IsAbsentName(osError);
}

// The parameter file's name as the run builds it from the words (joined by one blank, without
// double quotes), or false when it would be too long, which the run reports as it always did.
bool JoinedWords(int argc, char** argv, char (&name)[kParameterFileNameMax + 1]) {
  std::size_t length = 0;
  for (int argument = 1; argument < argc; ++argument) {
    const char* text = argv[argument] == nullptr ? "" : argv[argument];
    for (std::size_t i = 0; text[i] != '\0'; ++i) {
      if (text[i] == '"') {
        continue;
      }
      const bool blankFirst = i == 0 && argument > 1;
      if (length + (blankFirst ? 2 : 1) > kParameterFileNameMax) {
        return false;
      }
      if (blankFirst) {
        name[length++] = ' ';
      }
      name[length++] = text[i];
    }
  }
  name[length] = '\0';
  return true;
}

}  // namespace

bool IsUnknownOption(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr || argv[1][0] != '-') {
    return false;
  }
  for (const WordMeaning& entry : kWords) {
    if (std::strcmp(argv[1], entry.word) == 0) {
      return false;  // a word of the tool's among others names the parameter file, as always
    }
  }
  char joined[kParameterFileNameMax + 1];
  return !NameExists(argv[1]) && JoinedWords(argc, argv, joined) && !NameExists(joined);
}

void ShowUnknownOption(const char* word) {
  ShowOnStandardError(kUnknownOptionLine, false);
  // The word as it was typed, cut to the line's room, a control byte shown as '?' as in a name.
  char shown[kLineBufferSize];
  std::size_t length = 0;
  for (; word[length] != '\0' && length + 1 < sizeof shown; ++length) {
    const auto byte = static_cast<unsigned char>(word[length]);
    shown[length] = byte < 0x20 || byte == 0x7F ? '?' : word[length];
  }
  shown[length] = '\n';
  platform::WriteConsole(shown, length + 1, platform::ConsoleStream::kError);
  for (const char* text : kShortUsageLines) {
    ShowOnStandardError(text, true);
  }
  platform::FlushConsole();
}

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
