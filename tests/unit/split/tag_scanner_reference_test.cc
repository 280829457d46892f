// The tag scanner against its reference model, the scanner that takes one byte per step: random
// sources over the bytes that steer the rules and the letters of the names, every name of the
// splitter, every range, and blocks of 1, 7 and the full capacity, so that neither a run passed
// over at once nor the end of a block changes any outcome, report or result.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/platform.h"
#include "split/tag_scanner.h"
#include "support/test_support.h"
#include "unit/split/reference_tag_scanner.h"

namespace finvsort::split {
namespace {

using run::ResultCode;

constexpr std::size_t kBlockSizes[] = {1, 7, SourceReader::kBufferCapacity};
constexpr const char* kNames[] = {"Finvoice", "Finvoiceack", "FinvoiceReceiverInfo", "/Finvoice",
                                  "?xml"};

// One scanner's side of the comparison: its own open file, reader and captured reports.
class Side {
 public:
  Side(const std::filesystem::path& path, std::size_t blockSize) {
    int osError = 0;
    EXPECT_TRUE(file_.Open(path.string().c_str(), &osError)) << osError;
    reader_ = std::make_unique<SourceReader>(file_, blockSize);
  }
  run::RunSettings& settings() { return captured_.settings(); }
  SourceReader& reader() { return *reader_; }
  std::string TakeLog() {
    return captured_.settings().LogStream.IsOpen() ? captured_.TakeLog() : "";
  }

 private:
  test::CapturedSettings captured_;
  platform::InputFile file_;
  std::unique_ptr<SourceReader> reader_;
};

// Scans every range of the source under every name with both scanners; the number of differences.
int CompareEveryRange(const test::ScopedTempDir& dir, const std::string& bytes) {
  const std::filesystem::path path = dir.path() / "source.xml";
  test::WriteFile(path, bytes);
  const Position last = static_cast<Position>(bytes.size()) - 1;
  int differences = 0;
  for (std::size_t blockSize : kBlockSizes) {
    Side bulk(path, blockSize);
    Side reference(path, blockSize);
    for (const char* name : kNames) {
      for (Position from = 0; from <= last; ++from) {
        for (Position to = from; to <= last + 1; ++to) {
          TagMatch got;
          TagMatch want;
          const ResultCode gotResult = FindTag(bulk.settings(), name, bulk.reader(), from, to, got);
          const ResultCode wantResult = reference::ReferenceFindTag(
              reference.settings(), name, reference.reader(), from, to, want);
          if (gotResult != wantResult || got.tagStart != want.tagStart ||
              got.tagEnd != want.tagEnd || got.selfClosing != want.selfClosing) {
            ++differences;
            ADD_FAILURE() << "name " << name << ", range " << from << ".." << to << ", block "
                          << blockSize << ": found " << got.tagStart << ".." << got.tagEnd << "/"
                          << got.selfClosing << " result " << run::ExitStatus(gotResult)
                          << ", reference " << want.tagStart << ".." << want.tagEnd << "/"
                          << want.selfClosing << " result " << run::ExitStatus(wantResult);
          }
        }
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
