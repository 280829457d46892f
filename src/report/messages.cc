// The message texts and the letter table that both conversions read.
#include "report/messages.h"

#include <cstddef>
#include <iterator>

namespace finvsort::report {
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
    "Avl\xE4sning av mappen misslyckades.",
    // One text, too long for one line: the parentheses say that the two pieces are one.
    ("Namnet p\xE5 l\xE5sfilen anv\xE4nds redan av en mapp, en l\xE4nk eller n\xE5got annat "
     "\xE4n en l\xE5sfil."),
    "L\xE5sfilen tillh\xF6r en annan anv\xE4ndare.",
    "\xD6ppnande av l\xE5sfilen misslyckades.",
    "L\xE5sfilen har tagits bort eller bytts ut och k\xF6rningen avbryts.",
    "Filen \xE4r en l\xE4nk som en annan anv\xE4ndare har skapat och l\xE4mnas kvar.",
    "Mappen tillh\xF6r en annan anv\xE4ndare som kan ha bytt ut den.",
    "Filen har flera namn (en h\xE5rd l\xE4nk) och l\xE4mnas kvar.",
    "Journalen kan inte skrivas och filen l\xE4mnas kvar.",
    "Journalen tillh\xF6r ett annat konto och filen l\xE4mnas kvar.",
    "Journalen st\xE4mmer inte med filens inneh\xE5ll; resten av filen skrivs p\xE5 nytt.",
    "Meddelandet har \xE4ndrats sedan det skrevs och skrivs p\xE5 nytt.",
    "\xD6ppnande av historiken misslyckades.",
    "Inskrivning i historiken misslyckades.",
    "Historiken \xE4r gjord av en nyare version av programmet.",
    "Meddelandet har levererats tidigare och skrivs inte: ",
    ("En annan k\xF6rning levererar meddelandet och har inte blivit klar; filen l\xE4mnas till "
     "n\xE4sta k\xF6rning."),
    "Parameterfilen anger ingen historik (HistoryFile).",
    "Historiken finns inte \xE4nnu.",
    "Avl\xE4sning av historiken misslyckades.",
    // The export's header, too long for one line: the parentheses say that the pieces are one.
    ("Tidpunkt (UTC);K\xF6rning;K\xE4llfil;Position;L\xE4ngd;Typ;Meddelandefil;SHA-256;Utfall;"
     "Upprepar;S\xE4ljare;Fakturanummer;Fakturadatum;Summa inkl. moms"),
    "Skriven",
    "Redan skriven",
    "Saknar sluttagg",
    "Levererad tidigare",
    "Historiken anv\xE4nds av en annan k\xF6rning och k\xF6rningen v\xE4ntar.",
    "Ok\xE4nt val f\xF6r --history: ",
    "Valet saknar sitt v\xE4rde: ",
    "Valet anges tv\xE5 g\xE5nger: ",
    "Datumet ska skrivas \xC5\xC5\xC5\xC5-MM-DD: ",
    "K\xF6rningen anges med sitt nummer, 1 eller st\xF6rre: ",
    "Skrivning av arbetsboken misslyckades.",
};
// Stops the build when a text is added without its MessageId or the other way round, and also when
// a lost comma joins two neighbouring literals into one. It compares counts only: two texts in
// swapped places still compile, and each would then be shown for the other's id.
static_assert(std::size(kMessageTexts) == static_cast<std::size_t>(MessageId::kCount));

// One table serves both directions, because ConvertLetters is told through member pointers which
// column to read and which to write.
struct LetterPair {
  char console;  // code page 850
  char log;      // ISO-8859-1
};

// No byte stands twice, neither within a column nor across the two. Each listed letter therefore
// converts back to itself, and text already in the target form passes through unchanged. A new
// pair has to keep this.
constexpr LetterPair kLetters[] = {
    {'\x86', '\xE5'},  // a-ring
    {'\x84', '\xE4'},  // a-umlaut
    {'\x94', '\xF6'},  // o-umlaut
    {'\x8F', '\xC5'},  // A-ring
    {'\x8E', '\xC4'},  // A-umlaut
    {'\x99', '\xD6'},  // O-umlaut
};

// Copies source to destination with its terminator, each letter of the table in its from form
// turned into its to form.
void ConvertLetters(const char* source, char* destination, char LetterPair::*from,
                    char LetterPair::*to) {
  // The loop has no bound but the terminator, so source must be terminated and destination needs
  // room for as many bytes, terminator included.
  for (std::size_t i = 0;; ++i) {
    // The byte is read into a local before anything is written at i, which lets source and
    // destination be the same buffer, as WriteConsoleLine passes them.
    char c = source[i];
    // With from = log and to = console, '\xE5' matches the first pair and becomes '\x86'; a byte
    // found in no pair, such as 'A', is copied as it is.
    for (const LetterPair& pair : kLetters) {
      if (c == pair.*from) {
        c = pair.*to;
        // Ends the search at the first match, so that the byte just converted is not compared with
        // later pairs.
        break;
      }
    }
    destination[i] = c;
    // Tested after the store, so the terminator has already reached destination.
    if (c == '\0') {
      return;
    }
  }
}

}  // namespace

// The id is the index into the table and is not checked here: it must be below kCount. The text is
// a literal in ISO-8859-1 that lives as long as the program.
const char* MessageText(MessageId id) {
  return kMessageTexts[static_cast<int>(id)];
}

// Each letter is one byte in both forms, so the length stays the same and a size taken before the
// call still holds.
void ToConsoleChars(const char* source, char* destination) {
  ConvertLetters(source, destination, &LetterPair::log, &LetterPair::console);
}

// Leaves a line that is still in ISO-8859-1 unchanged, so it can follow WriteConsoleLine whether
// or not that call converted the line.
void ToLogChars(const char* source, char* destination) {
  ConvertLetters(source, destination, &LetterPair::console, &LetterPair::log);
}

}  // namespace finvsort::report
