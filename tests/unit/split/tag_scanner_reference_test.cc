// The tag scanner against its reference model, the scanner that takes one byte per step: random
// sources over the bytes that steer the rules and the letters of the names, every name of the
// splitter and a name of one byte, every range, and blocks of 1, 7 and the full capacity, so that
// neither a run passed over at once nor the end of a block changes any outcome, report or result.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/platform.h"
#include "split/tag_scanner.h"
#include "support/reference_tag_scanner.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

constexpr std::size_t kBlockSizes[] = {1, 7, std::size_t{64} * 1024, SourceReader::kBufferCapacity};
constexpr const char* kNames[] = {"Finvoice",  "Finvoiceack", "FinvoiceReceiverInfo",
                                  "/Finvoice", "F",           "?xml"};

// One scanner's side of the comparison: its own open file, reader and captured reports.
class Side {
 public:
  Side(const std::filesystem::path& path, std::size_t blockSize) {
    int osError = 0;
    EXPECT_TRUE(file_.Open(path.string().c_str(), &osError)) << osError;
    reader_ = std::make_unique<SourceReader>(file_, blockSize);
  }
  ScanFault& fault() { return captured_.fault(); }
  ResultCode Reported(ResultCode result) { return captured_.Reported(result); }
  SourceReader& reader() { return *reader_; }
  std::string TakeLog() { return captured_.reporter().LogIsOpen() ? captured_.TakeLog() : ""; }

 private:
  test::CapturedRun captured_;
  platform::InputFile file_;
  std::unique_ptr<SourceReader> reader_;
};

struct Outcome {
  ResultCode result;
  TagMatch match;
  bool operator==(const Outcome& other) const {
    return result == other.result && match.tagStart == other.match.tagStart &&
           match.tagEnd == other.match.tagEnd && match.selfClosing == other.match.selfClosing;
  }
};

std::string Describe(const Outcome& outcome) {
  return std::to_string(outcome.match.tagStart) + ".." + std::to_string(outcome.match.tagEnd) +
         "/" + std::to_string(outcome.match.selfClosing) + " result " +
         std::to_string(ExitStatus(outcome.result));
}

// What FindFirstTag must give for a set of names, from the reference scans of each: the earliest
// tag found (and every name found there); else a byte 0 when one was met, or nothing.
Outcome EarliestOf(const Outcome* outcomes, const int* names, int count, unsigned& matched) {
  Outcome earliest{ResultCode::kOk, TagMatch{}};
  matched = 0;
  for (int i = 0; i < count; ++i) {
    const Outcome& o = outcomes[names[i]];
    if (o.result == ResultCode::kOk && o.match.tagStart >= 0 &&
        (earliest.match.tagStart < 0 || o.match.tagStart < earliest.match.tagStart)) {
      earliest = o;
    }
  }
  for (int i = 0; i < count; ++i) {
    const Outcome& o = outcomes[names[i]];
    if (earliest.match.tagStart >= 0 && o.match.tagStart == earliest.match.tagStart) {
      matched |= 1U << i;
    } else if (earliest.match.tagStart < 0 && o.result != ResultCode::kOk) {
      earliest.result = o.result;
    }
  }
  return earliest;
}

// Scans every range of the source under every name with both scanners, and under the splitter's
// sets of names with FindFirstTag; gives the number of differences.
int CompareEveryRange(const test::ScopedTempDir& dir, const std::string& bytes) {
  const std::filesystem::path path = dir.path() / "source.xml";
  test::WriteFile(path, bytes);
  const Position last = static_cast<Position>(bytes.size()) - 1;
  constexpr int kCount = static_cast<int>(std::size(kNames));
  // Name sets by index into kNames: the three roots; the roots and the declaration; an end tag and
  // the declaration.
  constexpr int kRoots[] = {0, 1, 2};
  constexpr int kRootsOrDeclaration[] = {0, 1, 2, 5};
  constexpr int kEndOrDeclaration[] = {3, 5};
  int differences = 0;
  for (std::size_t blockSize : kBlockSizes) {
    Side bulk(path, blockSize);
    Side reference(path, blockSize);
    Side first(path, blockSize);  // its reports are not compared: it stops at the first tag
    for (Position from = 0; from <= last; ++from) {
      for (Position to = from; to <= last + 1; ++to) {
        const std::string where = "range " + std::to_string(from) + ".." + std::to_string(to) +
                                  ", block " + std::to_string(blockSize);
        Outcome want[kCount];
        for (int k = 0; k < kCount; ++k) {
          Outcome got{};
          got.result =
              bulk.Reported(FindTag(bulk.fault(), kNames[k], bulk.reader(), from, to, got.match));
          want[k].result = reference.Reported(test::ReferenceFindTag(
              reference.fault(), kNames[k], reference.reader(), from, to, want[k].match));
          if (!(got == want[k])) {
            ++differences;
            ADD_FAILURE() << "name " << kNames[k] << ", " << where << ": found " << Describe(got)
                          << ", reference " << Describe(want[k]);
          }
        }
        const auto compareFirst = [&](const int* set, int count) {
          const char* names[kMaxTagNames];
          for (int i = 0; i < count; ++i) {
            names[i] = kNames[set[i]];
          }
          unsigned wantMatched = 0;
          const Outcome expected = EarliestOf(want, set, count, wantMatched);
          Outcome got{};
          unsigned matched = 99;
          got.result = first.Reported(FindFirstTag(first.fault(), names, count, first.reader(),
                                                   from, to, got.match, matched));
          if (!(got == expected) || matched != wantMatched) {
            ++differences;
            ADD_FAILURE() << "first of " << count << " names from " << names[0] << ", " << where
                          << ": found " << Describe(got) << " names " << matched << ", expected "
                          << Describe(expected) << " names " << wantMatched;
          }
        };
        compareFirst(kRoots, 3);
        compareFirst(kRootsOrDeclaration, 4);
        compareFirst(kEndOrDeclaration, 2);
      }
    }
    EXPECT_EQ(reference.TakeLog(), bulk.TakeLog()) << "block " << blockSize;
  }
  return differences;
}

TEST(TagScannerReference, AgreesOnRandomBytesOverEveryRange) {
  // The bytes that steer the rules, the byte 0, and the letters of the names.
  const std::string kAlphabet =
      std::string("<>!-/? \t\r\n", 10) + std::string(1, '\0') + "FinvoiceackRIfxml";
  // Pieces that make matches, comments and runs of plain bytes likely as well.
  const char* kPieces[] = {"<Finvoice",
                           "<FinvoiceReceiverInfo",
                           "<Finvoiceack",
                           "</Finvoice",
                           "<?xml",
                           "<!--",
                           "-->",
                           "--",
                           "<Fin\r\nvoice",
                           "Invoice rows text ",
                           "/>",
                           " a='1'>",
                           "\r\n"};
  std::mt19937 random(20261223);
  auto pick = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  test::ScopedTempDir dir;
  int differences = 0;
  for (int round = 0; round < 80 && differences < 5; ++round) {
    std::string bytes;
    const std::size_t length = 1 + pick(36);
    while (bytes.size() < length) {
      if (round % 2 == 1 && pick(3) == 0) {
        bytes += kPieces[pick(std::size(kPieces))];
      } else {
        bytes += kAlphabet[pick(kAlphabet.size())];
      }
    }
    SCOPED_TRACE("source of " + std::to_string(bytes.size()) + " bytes, round " +
                 std::to_string(round));
    differences += CompareEveryRange(dir, bytes);
  }
}

}  // namespace
}  // namespace finvsort::split
