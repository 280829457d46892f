// The export's options. Each is given once: a second --since would leave a reader guessing which
// one counts.
#include "history/export_options.h"

#include <cstring>
#include <iterator>

namespace finvsort::history {
namespace {

// Turns the words after --history into an ExportOptions in one left-to-right pass. ReadExportWords
// looks each word up in kOptions, takes the value from after '=' or from the next word, and checks
// it before going on. The first bad word ends the pass with its outcome; options stored before it
// stay stored, and firstParameterWord is set only on success.
enum class Option { kSince, kUntil, kRun, kWorkbook };

struct OptionName {
  const char* name;
  Option option;
};
constexpr OptionName kOptions[] = {
    {"--since", Option::kSince},
    {"--until", Option::kUntil},
    {"--run", Option::kRun},
    {"--xlsx", Option::kWorkbook},
};

// The option that word names, alone or before '=': its entry, or null.
const OptionName* FindOption(const char* word) {
  for (const OptionName& entry : kOptions) {
    const std::size_t length = std::strlen(entry.name);
    // The byte after the name must end the word or be '=', so "--runs=5" is not taken for --run.
    if (std::strncmp(word, entry.name, length) == 0 &&
        (word[length] == '\0' || word[length] == '=')) {
      return &entry;
    }
  }
  return nullptr;
}

bool ReadRunNumber(const char* value, std::int64_t& run) {
  constexpr std::int64_t kLargest = 999'999'999'999'999'999;
  std::int64_t number = 0;
  if (*value == '\0') {
    return false;
  }
  for (const char* at = value; *at != '\0'; ++at) {
    // Tested before multiplying, so number never passes kLargest: after seventeen nines another 9
    // still fits, as (kLargest - 9) / 10 is seventeen nines, but a further digit is refused.
    if (*at < '0' || *at > '9' || number > (kLargest - (*at - '0')) / 10) {
      return false;
    }
    number = number * 10 + (*at - '0');
  }
  run = number;
  // Zero is refused because a run of 0 in ExportOptions means every run.
  return number > 0;
}

}  // namespace

ExportWords ReadExportWords(int argc, char** argv, ExportOptions& options) {
  bool given[std::size(kOptions)] = {};
  int index = 2;
  for (; index < argc && argv[index] != nullptr; ++index) {
    const char* word = argv[index];
    if (std::strcmp(word, "--") == 0) {
      ++index;
      break;
    }
    if (word[0] != '-') {
      break;
    }
    const OptionName* entry = FindOption(word);
    if (entry == nullptr) {
      return {ExportWordsOutcome::kUnknownOption, word};
    }
    bool& seen = given[entry - kOptions];
    if (seen) {
      return {ExportWordsOutcome::kGivenTwice, entry->name};
    }
    seen = true;
    const char* value = std::strchr(word, '=');
    if (value != nullptr) {
      ++value;
    } else if (index + 1 < argc && argv[index + 1] != nullptr) {
      // The next word is the value whatever it begins with: "--xlsx --run" names a workbook
      // "--run".
      value = argv[++index];
    } else {
      return {ExportWordsOutcome::kValueMissing, entry->name};
    }
    CalendarTime day;
    switch (entry->option) {
    case Option::kSince:
    case Option::kUntil:
      if (!ReadIsoDate(value, day)) {
        return {ExportWordsOutcome::kDateFaulty, value};
      }
      WriteIsoDate(day, entry->option == Option::kSince ? options.since : options.until);
      break;
    case Option::kRun:
      if (!ReadRunNumber(value, options.run)) {
        return {ExportWordsOutcome::kRunFaulty, value};
      }
      break;
    case Option::kWorkbook:
      // Catches "--xlsx="; the date and run readers refuse an empty value themselves.
      if (*value == '\0') {
        return {ExportWordsOutcome::kValueMissing, entry->name};
      }
      options.workbook = value;
      break;
    }
  }
  options.firstParameterWord = index;
  return {};
}

}  // namespace finvsort::history
