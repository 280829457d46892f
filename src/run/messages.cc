// Message output: every line goes to the console first and then to the run log, collected in
// WorkBuffer and converted there into the receiver's character set.
#include "run/messages.h"

#include <algorithm>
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
    "Filen skrivs fortfarande och l\xE4mnas till n\xE4sta k\xF6rning.",
    "Meddelandet saknar sluttagg och skrivs inte.",
    "Filnamnet kan inte \xE5terges och filen l\xE4mnas kvar: ",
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

// The run log is made under this name in the invoice folder and then moved over Log.txt.
constexpr char kTemporaryLogName[] = "~finvsort-log";

// Collects one report line in WorkBuffer and hands it out whole: one write to the console, which
// buffers it, and one write to the run log, which does not, so that the log holds every line up
// to the last one even when the process dies. A line longer than the buffer (no report comes
// close) goes out in pieces.
class LineOutput {
 public:
  explicit LineOutput(RunSettings& settings) : settings_(settings) {}
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  void Append(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
      if (length_ == kCapacity) {
        Emit();
      }
      const std::size_t piece = std::min(left, kCapacity - length_);
      std::memcpy(settings_.WorkBuffer + length_, text, piece);
      length_ += piece;
      text += piece;
      left -= piece;
    }
  }

  // Converts what was collected for each receiver in turn, the console first. The log form can
  // be made from the console form: no code page 850 value of the letter table is an ISO-8859-1
  // value of it, so ToLogChars restores what ToConsoleChars changed.
  void Emit() {
    char* line = settings_.WorkBuffer;
    line[length_] = '\0';
    ToConsoleChars(line, line);
    platform::WriteConsole(line, length_);
    if (settings_.LogStream.IsOpen()) {
      ToLogChars(line, line);
      int osError = 0;
      // A failed write to the log is not noticed.
      (void)settings_.LogStream.Write(line, length_, &osError);
    }
    length_ = 0;
  }

 private:
  static constexpr std::size_t kCapacity = kWorkBufferSize - 1;  // room for the terminator

  RunSettings& settings_;
  std::size_t length_ = 0;  // bytes collected in WorkBuffer
};

// Opens the run log: a new file is made under the temporary name and moved over Log.txt, so that
// a link or pipe planted there by anyone who may write into the folder is replaced, never
// followed or waited on. When the folder does not exist yet, or the old log is write-protected,
// the log stays closed and the next message tries again.
void OpenLogIfDue(RunSettings& settings) {
  if (settings.LogStream.IsOpen() || settings.LogPath[0] == '\0') {
    return;
  }
  char temporaryPath[sizeof settings.LogPath + sizeof kTemporaryLogName];
  std::size_t folderLength = std::strlen(settings.LogPath);
  while (folderLength > 0 && settings.LogPath[folderLength - 1] != '\\' &&
         settings.LogPath[folderLength - 1] != '/') {
    --folderLength;
  }
  std::memcpy(temporaryPath, settings.LogPath, folderLength);
  std::memcpy(temporaryPath + folderLength, kTemporaryLogName, sizeof kTemporaryLogName);
  int osError = 0;
  (void)settings.LogStream.CreateByReplacing(settings.LogPath, temporaryPath,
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
  LineOutput line(settings);
  if (text != nullptr) {
    line.Append(prefix);
    line.Append(text);
  }
  if (name != nullptr) {
    if (text != nullptr && nameOnOwnLine) {
      line.Append("\n");
      line.Emit();
    }
    if (text == nullptr || nameOnOwnLine) {
      line.Append(prefix);
    }
    line.Append(name);
  }
  line.Append("\n");
  line.Emit();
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
