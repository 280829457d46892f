// The words after --history: each option once with its value, the parameter file's words after
// them, and every faulty word named.
#include "history/export_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace finvsort::history {
namespace {

// Checks how the words after --history are read, by running lists of words through
// ReadExportWords. ReadWords builds the argument vector, calls the reader and copies the texts it
// points to into strings, so that a Read outlives the words. Both tests are tables that go through
// it: one of lists that are read, one of lists with a fault.
struct Read {
  ExportWordsOutcome outcome;
  std::string word;
  ExportOptions options;  // (workbook points into the words, gone after ReadWords)
  std::string workbook;
};

Read ReadWords(std::vector<std::string> words) {
  // These take indexes 0 and 1, so a case's first word has index 2. They go in before argv is
  // built, since an insertion can move the strings it points to.
  words.insert(words.begin(), {"finvsort", "--history"});
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  // The vector ends in a null as main's argv does; the count passed on leaves it out.
  argv.push_back(nullptr);
  Read read;
  const ExportWords result =
      ReadExportWords(static_cast<int>(words.size()), argv.data(), read.options);
  read.outcome = result.outcome;
  // A std::string cannot be made from a null pointer, so no word becomes an empty one.
  read.word = result.word != nullptr ? result.word : "";
  read.workbook = read.options.workbook != nullptr ? read.options.workbook : "";
  read.options.workbook = nullptr;
  return read;
}

TEST(ExportOptions, ReadsTheOptionsAndFindsTheParameterFile) {
  const struct {
    std::vector<std::string> words;
    const char* since;
    const char* until;
    long long run;
    const char* workbook;
    // An index into the whole argv: --since, its date and --until=2026-12-31 stand at 2 to 4, so
    // P.txt is 5. Without any words it is 2, the argument count.
    int firstParameterWord;
  } cases[] = {
      {{}, "", "", 0, nullptr, 2},
      {{"Param2.txt"}, "", "", 0, nullptr, 2},
      {{"--since", "2026-12-01", "--until=2026-12-31", "P.txt"},
       "2026-12-01",
       "2026-12-31",
       0,
       nullptr,
       5},
      {{"--run=12", "--xlsx", "ut.xlsx"}, "", "", 12, "ut.xlsx", 5},
      {{"--", "--help"}, "", "", 0, nullptr, 3},
      {{"--run", "3", "--", "-P.txt"}, "", "", 3, nullptr, 5},
      {{"Param.txt", "--run", "3"}, "", "", 0, nullptr, 2},  // words after the file name it
  };
  for (const auto& c : cases) {
    const Read read = ReadWords(c.words);
    ASSERT_EQ(read.outcome, ExportWordsOutcome::kRead) << read.word;
    EXPECT_STREQ(read.options.since, c.since);
    EXPECT_STREQ(read.options.until, c.until);
    EXPECT_EQ(read.options.run, c.run);
    EXPECT_EQ(read.workbook, c.workbook != nullptr ? c.workbook : "");
    EXPECT_EQ(read.options.firstParameterWord, c.firstParameterWord);
  }
}

TEST(ExportOptions, NamesTheFaultyWord) {
  const struct {
    std::vector<std::string> words;
    ExportWordsOutcome outcome;
    // The option when it is unknown, repeated or lacks its value ("--xlsx=" gives "--xlsx"), but
    // the value itself when that is faulty ("--since=20261201" gives "20261201").
    const char* word;
  } cases[] = {
      {{"--sinse", "2026-12-01"}, ExportWordsOutcome::kUnknownOption, "--sinse"},
      {{"-x"}, ExportWordsOutcome::kUnknownOption, "-x"},
      {{"--sincere"}, ExportWordsOutcome::kUnknownOption, "--sincere"},
      {{"--since"}, ExportWordsOutcome::kValueMissing, "--since"},
      {{"--xlsx="}, ExportWordsOutcome::kValueMissing, "--xlsx"},
      {{"--run", "1", "--run", "2"}, ExportWordsOutcome::kGivenTwice, "--run"},
      {{"--since", "2026-12-1"}, ExportWordsOutcome::kDateFaulty, "2026-12-1"},
      {{"--until", "2026-02-30"}, ExportWordsOutcome::kDateFaulty, "2026-02-30"},
      {{"--since=20261201"}, ExportWordsOutcome::kDateFaulty, "20261201"},
      {{"--run", "0"}, ExportWordsOutcome::kRunFaulty, "0"},
      {{"--run", "-3"}, ExportWordsOutcome::kRunFaulty, "-3"},
      {{"--run", "3a"}, ExportWordsOutcome::kRunFaulty, "3a"},
      {{"--run", "99999999999999999999"}, ExportWordsOutcome::kRunFaulty, "99999999999999999999"},
  };
  for (const auto& c : cases) {
    const Read read = ReadWords(c.words);
    EXPECT_EQ(read.outcome, c.outcome) << c.words[0];
    EXPECT_EQ(read.word, c.word) << c.words[0];
  }
}

}  // namespace
}  // namespace finvsort::history
