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

// The usage text, one line each, stored in ISO-8859-1 like every other text of the tool.
constexpr const char* kUsageLines[] = {
    "Anv\xE4ndning: finvsort [parameterfil]",
    "",
    "finvsort delar upp filer med Finvoice-fakturor, Finvoiceack-feedback och",
    "FinvoiceReceiverInfo-mottagningsmeddelanden i en fil per meddelande, arkiverar",
    "k\xE4llfilerna och rapporterar p\xE5 konsolen och i k\xF6rningsloggen Log.txt.",
    "",
    "Inst\xE4llningarna l\xE4ses ur parameterfilen Param.txt i den aktuella mappen.",
    "Orden p\xE5 kommandoraden ger ett annat namn p\xE5 parameterfilen; en fil som",
    "heter --help anges som ./--help.",
    "",
    "Resultatkoder:",
    "   0  Behandlingen lyckades.",
    "   1  Namnet p\xE5 parameterfilen \xE4r f\xF6r l\xE5ngt.",
    "   3  En parameter \xE4r felaktig.",
    "   4  En mapp kan inte skapas.",
    "   5  Ingen fil kan skapas i en mapp.",
    "   6  En fil kan inte \xF6ppnas eller skapas.",
    "   7  L\xE4sning, skrivning eller st\xE4ngning av en fil misslyckades.",
    "   8  En k\xE4llfil inneh\xE5ller ett nolltecken.",
    "   9  F\xF6r en fil hittas inte ett individuellt namn.",
    "  10  En annan k\xF6rning behandlar redan k\xE4llmappen.",
    "  11  En arkiverad k\xE4llfil kunde inte tas bort ur k\xE4llmappen.",
    "  12  L\xE5set p\xE5 k\xE4llmappen kan inte tas eller har g\xE5tt f\xF6rlorat.",
    "",
    "finvsort --history [val] [parameterfil] skriver leveranshistoriken som CSV",
    "p\xE5 standardutmatningen (fel p\xE5 standardfelutmatningen). Val:",
    "  --since \xC5\xC5\xC5\xC5-MM-DD  meddelanden fr\xE5n och med den dagen (UTC)",
    "  --until \xC5\xC5\xC5\xC5-MM-DD  meddelanden till och med den dagen (UTC)",
    "  --run N              meddelanden fr\xE5n k\xF6rning N",
    "  --xlsx FIL           en Excel-arbetsbok i filen FIL i st\xE4llet f\xF6r CSV",
    "",
    "finvsort --version visar versionen.",
    "Mer information finns i README-filen och p\xE5 manualsidan finvsort(1).",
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
