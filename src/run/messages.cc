// Message output: every line goes to the console first and then to the run log, each piece
// converted through WorkBuffer into the receiver's character set.
#include "run/messages.h"

#include <cstring>
#include <iterator>

namespace finvsort::run {
namespace {

// Keep in step with MessageId in messages.h. Stored in ISO-8859-1.
constexpr const char* kMessageTexts[] = {
    "Fakturabehandlingen avslutats. Tryck ENTER",
    "Namnet p\xE5 parameterfilen \xE4r f\xF6r l\xE5ngt.",
    "\xD6ppnande av  filen misslyckades",
    "St\xE4ngande av filen misslyckades",
    "\xD6ppande av testfilen misslyckades",
    "Mappskapelsen misslyckades",
    "Parametern \xE4r felaktig eller saknas: ",
    "F\xF6r m\xE5nga parameter: ",
    "Samma mapp f\xE5r inte anv\xE4ndas i tv\xE5 parameter: ",
    "Namnet p\xE5 mappen anv\xE4nds redan av en fil.",
    "Sourcefilen \xE4r felaktig i positionen ",
    "F\xF6r filen hittas inte ett individuellt namn.",
    "Avl\xE4sning av filen misslyckades.",
    "Inskrivning i filen misslyckades.",
    "Behandlas ",
    "Arkiveras ",
    "Skrivs ",
    "Inga Finvoice-fakturor, Finvoiceack-feedback eller",
    "FinvoiceReceiverInfo-mottagningsmeddelanden i filen.",
    "Filen har \xE4ndrats under behandlingen och l\xE4mnas kvar.",
    "En annan k\xF6rning behandlar redan k\xE4llmappen.",
    "Redan skriven ",
    "Redan arkiverad ",
    "Journalen g\xE4ller en annan fil och tas bort.",
    "Filen kunde inte tas bort ur k\xE4llmappen.",
};
static_assert(std::size(kMessageTexts) == static_cast<std::size_t>(MessageId::kCount));

struct LetterPair {
  char console;  // code page 850
  char log;      // ISO-8859-1
};

constexpr LetterPair kLetters[] = {
    {'\x86', '\xE5'},  // a-ring
    {'\x84', '\xE4'},  // a-umlaut
    {'\x94', '\xF6'},  // o-umlaut
    {'\x8F', '\xC5'},  // A-ring
    {'\x8E', '\xC4'},  // A-umlaut
    {'\x99', '\xD6'},  // O-umlaut
};

constexpr char kIndent[] = "   ";

enum class Receiver { kConsole, kLog };

// Writes a text to one receiver, converted in WorkBuffer-sized pieces so that a text of any length
// fits (messages are short; the loop only guards the buffer).
void WriteConverted(RunSettings& settings, Receiver receiver, const char* text) {
  constexpr std::size_t kPiece = kWorkBufferSize - 1;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const std::size_t piece = left < kPiece ? left : kPiece;
    std::memcpy(settings.WorkBuffer, text, piece);
    settings.WorkBuffer[piece] = '\0';
    if (receiver == Receiver::kConsole) {
      ToConsoleChars(settings.WorkBuffer, settings.WorkBuffer);
      platform::WriteConsole(settings.WorkBuffer, piece);
    } else {
      ToLogChars(settings.WorkBuffer, settings.WorkBuffer);
      int osError = 0;
      // A failed write to the log is not noticed.
      (void)settings.LogStream.Write(settings.WorkBuffer, piece, &osError);
    }
    text += piece;
    left -= piece;
  }
}

void WriteBoth(RunSettings& settings, const char* text) {
  WriteConverted(settings, Receiver::kConsole, text);
  if (settings.LogStream.IsOpen()) {
    WriteConverted(settings, Receiver::kLog, text);
  }
}

void OpenLogIfDue(RunSettings& settings) {
  if (settings.LogStream.IsOpen() || settings.LogPath[0] == '\0') {
    return;
  }
  int osError = 0;
  // When the folder does not exist yet the log stays closed and the next message tries again.
  (void)settings.LogStream.Create(settings.LogPath, platform::CreateMode::kReplace,
                                  platform::ContentMode::kText, &osError);
}

}  // namespace

const char* MessageText(MessageId id) {
  return kMessageTexts[static_cast<int>(id)];
}

void ShowMessage(RunSettings& settings, const char* text, const char* name, bool indented,
                 bool nameOnOwnLine) {
  if (text == nullptr && name == nullptr) {
    return;
  }
  if (settings.beforeReport != nullptr) {
    // Messages written but not named yet are named and reported first, so lines keep their order.
    void (*const namePending)(RunSettings&) = settings.beforeReport;
    settings.beforeReport = nullptr;
    namePending(settings);
  }
  OpenLogIfDue(settings);
  const char* prefix = indented ? kIndent : "";
  if (text != nullptr) {
    WriteBoth(settings, prefix);
    WriteBoth(settings, text);
  }
  if (name != nullptr) {
    if (text != nullptr && nameOnOwnLine) {
      WriteBoth(settings, "\n");
    }
    if (text == nullptr || nameOnOwnLine) {
      WriteBoth(settings, prefix);
    }
    WriteBoth(settings, name);
  }
  WriteBoth(settings, "\n");
}

void ShowText(RunSettings& settings, MessageId id, bool indented) {
  ShowMessage(settings, MessageText(id), nullptr, indented, false);
}

void ShowTextAndName(RunSettings& settings, MessageId id, const char* name, bool indented) {
  ShowMessage(settings, MessageText(id), name, indented, false);
}

void ShowName(RunSettings& settings, const char* name, bool indented) {
  ShowMessage(settings, nullptr, name, indented, false);
}

void ShowErrorText(RunSettings& settings, int osError, bool indented) {
  ShowMessage(settings, platform::ErrorText(osError), nullptr, indented, false);
}

void ToConsoleChars(const char* source, char* destination) {
  std::size_t i = 0;
  for (;; ++i) {
    char c = source[i];
    for (const LetterPair& pair : kLetters) {
      if (c == pair.log) {
        c = pair.console;
        break;
      }
    }
    destination[i] = c;
    if (c == '\0') {
      return;
    }
  }
}

void ToLogChars(const char* source, char* destination) {
  std::size_t i = 0;
  for (;; ++i) {
    char c = source[i];
    for (const LetterPair& pair : kLetters) {
      if (c == pair.console) {
        c = pair.log;
        break;
      }
    }
    destination[i] = c;
    if (c == '\0') {
      return;
    }
  }
}

}  // namespace finvsort::run
