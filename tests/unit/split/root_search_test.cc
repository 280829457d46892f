// Remembered root searches: the walk that proves an earlier answer still holds, and a comparison
// of whole splits with and without the remembered answers over many generated sources.
#include "split/root_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/name_template.h"
#include "split/message_splitter.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

using config::FolderId;

TEST(RootSearch, EndsTagOutsideCommentTable) {
  struct Case {
    // Held as a std::string so that a byte of value 0 can stand in the middle; such a case must
    // pass its length, since a plain literal would end at that byte.
    std::string bytes;
    // The walk starts here as if outside any comment, whatever stands before it. That is why "<!--
    // <a> -->" gives false for the ">" at 7 when read from 0, but true when read from 5.
    Position from;
    // Zero-based offset of the byte asked about, with CR and LF counted: in "<!-- x --><a>" the
    // comment takes 0 to 9 and the last ">" is at 12.
    Position at;
    bool outside;
    const char* why;
  };
  const Case kCases[] = {
      {"<a>", 0, 2, true, "a plain tag end"},
      {"<!-- <a> -->", 0, 7, false, "inside a comment"},
      {"<!-- <a> -->", 5, 7, true, "the same bytes seen from inside the comment"},
      {"<!-- x -->", 0, 9, false, "the comment's own end is still inside it"},
      {"<!-- x --><a>", 0, 12, true, "after the comment"},
      {"<!---><a>", 0, 8, false, "<!---> leaves the comment open"},
      {"<!- -><a>", 0, 8, true, "<!- is no comment opener"},
      {"<!-\r\n-- --\r\n><a>", 0, 15, true, "CR and LF change nothing"},
      {"<a>x", 0, 3, false, "not a >"},
      {"<a>", 0, 5, false, "beyond the end of the file"},
      {std::string("<\0a>", 4), 0, 3, false, "a byte of value 0 on the way"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    test::ScopedTempDir dir;
    test::WriteFile(dir.path() / "s.xml", c.bytes);
    platform::InputFile file;
    int osError = 0;
    ASSERT_TRUE(file.Open((dir.path() / "s.xml").generic_string().c_str(), &osError));
    auto reader = std::make_unique<SourceReader>(file, 3);
    EXPECT_EQ(c.outside, EndsTagOutsideComment(*reader, c.from, c.at));
  }
}

// One split of a source into fresh folders; what it gave, with the folder left out of the log.
struct SplitOutcome {
  ResultCode result = ResultCode::kOk;
  // Starts at -1, so a split that never sets its count stays distinct from one that counted 0.
  int count = -1;
  std::vector<std::pair<std::string, std::string>> files;
  std::string log;
  // Compares result, count, files and log, so one differing byte in a written file or in the log
  // makes two outcomes unequal.
  bool operator==(const SplitOutcome&) const = default;
};

// Both ways of splitting go through this one function and differ only in the forget hook, so a
// difference between two outcomes for the same bytes comes from the remembered searches.
SplitOutcome SplitWith(const std::string& bytes, bool forget) {
  test::CapturedRun captured;
  config::RunConfig& settings = captured.config();
  captured.split().hooks.forgetRootSearches = forget;
  const std::string root = captured.folder().generic_string() + "/";
  const std::pair<FolderId, const char*> kFolders[] = {{FolderId::kFinvoice, "f"},
                                                       {FolderId::kFinvoiceack, "a"},
                                                       {FolderId::kFinvoiceReceiverInfo, "r"}};
  for (const auto& [folder, name] : kFolders) {
    std::filesystem::create_directory(captured.folder() / name);
    const std::string text = root + name + "/";
    std::strcpy(config::FolderText(settings, folder), text.c_str());
    // The length is stored apart from the text and must match it, the closing "/" included; change
    // the two together.
    config::FolderLength(settings, folder) = static_cast<int>(text.size());
  }
  // N is also the element that RandomSources::Make puts into each message, as in "<N>v7</N>" for
  // round 7.
  std::strcpy(settings.FinvoiceFileName, "N");
  std::strcpy(settings.FinvoiceReceiverInfoFileName, "N");
  // The parts are made from the template text, so the text has to be copied in first. EXPECT is
  // used since gtest's ASSERT macros cannot stand in a function that returns a value.
  EXPECT_EQ(ResultCode::kOk,
            config::SplitNameTemplate(settings.FinvoiceFileName, settings.FinvoiceFileNameParts));
  EXPECT_EQ(ResultCode::kOk, config::SplitNameTemplate(settings.FinvoiceReceiverInfoFileName,
                                                       settings.FinvoiceReceiverInfoFileNameParts));
  // The source lies beside the folders f, a and r, not in one of them, so the collection below
  // does not take it for output.
  test::WriteFile(captured.folder() / "source", bytes);
  platform::InputFile file;
  int osError = 0;
  EXPECT_TRUE(file.Open((root + "source").c_str(), &osError));
  auto reader = std::make_unique<SourceReader>(file, 5);
  SplitOutcome outcome;
  outcome.result = SplitSourceFile(captured.split(), *reader, static_cast<Position>(bytes.size()),
                                   outcome.count);
  file.Close();
  for (const char* name : {"f", "a", "r"}) {
    for (const auto& entry : std::filesystem::directory_iterator(captured.folder() / name)) {
      // The folder letter stays in the name, so a message filed in the wrong folder shows up as a
      // difference.
      outcome.files.emplace_back(std::string(name) + "/" + entry.path().filename().string(),
                                 test::ReadFile(entry.path()));
    }
  }
  // A directory iterator gives its entries in no fixed order; unsorted, equal outcomes could
  // compare as different.
  std::sort(outcome.files.begin(), outcome.files.end());
  // A run that opened no log counts as one with an empty log.
  std::string log = captured.reporter().LogIsOpen() ? captured.TakeLog() : std::string();
  // Each pass erases one occurrence and searches again from the start; it ends because root is
  // never empty and the log shrinks every time.
  for (std::size_t at = log.find(root); at != std::string::npos; at = log.find(root)) {
    log.erase(at, root.size());
  }
  outcome.log = log;
  return outcome;
}

// Sources of several messages of random kinds, with the pieces that steer the scanner strewn
// between and inside them: declarations, comment openers and closers whole and in part, roots
// without end tags, CR LF and plain text.
class RandomSources {
 public:
  explicit RandomSources(unsigned seed) : random_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, as 0 - 1 would wrap round to the largest size.
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  // One source of 1 to mostMessages messages; the round number goes into each message.
  std::string Make(std::size_t mostMessages, int round) {
    std::string bytes;
    for (std::size_t messages = 1 + Pick(mostMessages); messages > 0; --messages) {
      const auto& root = kRoots[Pick(std::size(kRoots))];
      Noise(bytes, 3);
      bytes += "<?xml version='1.0'?>";
      Noise(bytes, 2);
      bytes += root[0];
      bytes += "<N>v" + std::to_string(round) + "</N>";
      Noise(bytes, 2);
      // One message in eight, on average, gets no end tag of its own.
      if (Pick(8) != 0) {
        bytes += root[1];
      }
    }
    return bytes;
  }

 private:
  // Pieces are joined without separators, so partial ones can combine: "<!-" followed by "-" opens
  // a comment.
  static constexpr const char* kNoise[] = {"<?xml?>",
                                           "<!--",
                                           "-->",
                                           "--",
                                           "-",
                                           "<!",
                                           "<!-",
                                           ">",
                                           "<",
                                           "/",
                                           "\r\n",
                                           "a",
                                           " ",
                                           "<N>x</N>",
                                           "<N/>",
                                           "<Fin\r\nvoice>",
                                           "</Finvoice>",
                                           "<Finvoiceack>",
                                           "<FinvoiceReceiverInfo>",
                                           "<Finvoice>"};
  // Start tag at index 0, its matching end tag at index 1.
  static constexpr const char* kRoots[][2] = {
      {"<Finvoice>", "</Finvoice>"},
      {"<Finvoiceack>", "</Finvoiceack>"},
      {"<FinvoiceReceiverInfo>", "</FinvoiceReceiverInfo>"}};

  // Appends 0 to most pieces, repeats allowed; hence the + 1 in the draw.
  void Noise(std::string& bytes, std::size_t most) {
    for (std::size_t n = Pick(most + 1); n > 0; --n) {
      bytes += kNoise[Pick(std::size(kNoise))];
    }
  }

  // Every draw advances this state, so one more or one fewer Pick changes all later sources, and
  // with them the tallies the tests below demand.
  std::mt19937 random_;
};

TEST(RootSearch, RememberedAnswersSplitLikeFreshScans) {
  RandomSources sources(20261222);
  int differing = 0;
  int withMessages = 0;
  // Stops at the third difference to keep the output short; the tally checked after the loop may
  // then fall short as well.
  for (int round = 0; round < 300 && differing < 3; ++round) {
    const std::string bytes = sources.Make(5, round);
    const SplitOutcome fresh = SplitWith(bytes, true);
    const SplitOutcome remembered = SplitWith(bytes, false);
    if (!(fresh == remembered)) {
      ++differing;
      ADD_FAILURE() << "source: " << bytes;
    }
    withMessages += fresh.count > 1 ? 1 : 0;
  }
  EXPECT_GT(withMessages, 60) << "the generated sources must hold several messages often enough";
}

// The same kind of sources with one byte 0 strewn into each, mostly towards the end: the searches
// that read on to it must report it exactly where fresh scans do, and the messages before it must
// be written alike.
TEST(RootSearch, RememberedAnswersSplitLikeFreshScansWithByteZeroAhead) {
  RandomSources sources(20261223);
  int differing = 0;
  int withMessages = 0;
  int failed = 0;
  for (int round = 0; round < 300 && differing < 3; ++round) {
    std::string bytes = sources.Make(6, round);
    const std::size_t size = bytes.size();
    // One time in four the place is anywhere from 0 to size, otherwise in the last quarter: for
    // 400 bytes, 300 to 400. A place equal to size appends the byte.
    const std::size_t at =
        sources.Pick(4) == 0 ? sources.Pick(size + 1) : size - sources.Pick(size / 4 + 1);
    bytes.insert(at, 1, '\0');
    const SplitOutcome fresh = SplitWith(bytes, true);
    const SplitOutcome remembered = SplitWith(bytes, false);
    if (!(fresh == remembered)) {
      ++differing;
      // Gives the size with the added byte counted, and the offset at which that byte now stands.
      ADD_FAILURE() << "source of " << bytes.size() << " bytes with a byte 0 at " << at;
    }
    withMessages += fresh.count > 0 ? 1 : 0;
    failed += fresh.result == ResultCode::kZeroByte ? 1 : 0;
  }
  // These two floors keep the comparison from passing on sources that fail before a message is
  // written, or that never reach the byte 0.
  EXPECT_GT(withMessages, 30) << "messages must often be written before the byte 0";
  EXPECT_GT(failed, 100) << "the byte 0 must often be reached";
}

}  // namespace
}  // namespace finvsort::split
