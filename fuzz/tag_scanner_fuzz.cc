// Fuzzes FindTag and ReadContent over one source file. A tag found must lie in the range and be
// the name's "<" through ">"; a byte of value 0 must be reported exactly when the scan met one;
// the answer must be what the scanner's rules give over the bytes in memory; and it must not
// depend on the reader's block size or on what it read before.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "split/source_reader.h"
#include "split/tag_scanner.h"

namespace finvsort::fuzz {
namespace {

// Block sizes of the second reader: tiny ones cross a block boundary inside every tag, large ones
// keep the run fast (each block is one read call).
constexpr std::size_t kBlockSizes[] = {1,  2,   7,    13,
                                       64, 509, 4096, split::SourceReader::kBufferCapacity};

using split::SourceReader;
using split::TagMatch;

constexpr const char* kNames[] = {"?xml",
                                  "Finvoice",
                                  "/Finvoice",
                                  "Finvoiceack",
                                  "/Finvoiceack",
                                  "FinvoiceReceiverInfo",
                                  "/FinvoiceReceiverInfo",
                                  "InvoiceDate",
                                  "A"};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

struct Scan {
  ResultCode result;
  TagMatch found;
};

Scan FindWith(SourceReader& reader, const std::string& name, Position from, Position to) {
  Scan scan{ResultCode::kOk, {}};
  split::ScanFault fault;
  scan.result = split::FindTag(fault, name.c_str(), reader, from, to, scan.found);
  return scan;
}

bool Same(const Scan& a, const Scan& b) {
  return a.result == b.result && a.found.tagStart == b.found.tagStart &&
         a.found.tagEnd == b.found.tagEnd && a.found.selfClosing == b.found.selfClosing;
}

bool HoldsZero(std::string_view source, Position from, Position last) {
  for (Position p = from; p <= last && p < static_cast<Position>(source.size()); ++p) {
    if (source[static_cast<std::size_t>(p)] == '\0') {
      return true;
    }
  }
  return false;
}

void CheckFound(std::string_view source, const std::string& name, Position from, Position to,
                const Scan& scan) {
  const TagMatch& found = scan.found;
  const Position size = static_cast<Position>(source.size());
  if (from >= to) {
    // No tag fits in one byte: such a range is not even read.
    Check(scan.result == ResultCode::kOk && found.tagStart == -1, "a range of one byte scanned");
    return;
  }
  if (scan.result != ResultCode::kOk) {
    Check(scan.result == ResultCode::kZeroByte, "a failure other than a byte of value 0");
    Check(found.tagStart == -1 && found.tagEnd == -1 && found.selfClosing == 0,
          "a failed scan gives a tag");
    Check(HoldsZero(source, from, to), "a byte of value 0 reported where there is none");
    return;
  }
  if (found.tagStart < 0) {
    Check(found.tagEnd == -1 && found.selfClosing == 0, "no tag, yet an end or self-closing");
    Check(!HoldsZero(source, from, to), "a byte of value 0 scanned over without a report");
    return;
  }
  Check(from <= found.tagStart && found.tagStart < found.tagEnd && found.tagEnd <= to &&
            found.tagEnd < size,
        "a tag outside the range");
  Check(source[static_cast<std::size_t>(found.tagStart)] == '<', "a tag that starts without <");
  Check(source[static_cast<std::size_t>(found.tagEnd)] == '>', "a tag that ends without >");
  Check(!HoldsZero(source, from, found.tagEnd), "a byte of value 0 before the tag passed over");
  // The name follows the "<", CR and LF passed over.
  const std::string inside =
      WithoutLineEnds(source.substr(static_cast<std::size_t>(found.tagStart) + 1,
                                    static_cast<std::size_t>(found.tagEnd - found.tagStart)));
  Check(inside.compare(0, name.size(), name) == 0, "a tag of another name");
  // Self-closing: the last byte before ">" other than CR and LF is "/".
  const bool slash = inside.size() >= 2 && inside[inside.size() - 2] == '/';
  Check(found.selfClosing == (slash ? 1 : 0), "the self-closing flag is wrong");
}

void CheckContent(std::string_view source, SourceReader& reader, Position from, Position to,
                  int capacity) {
  std::string buffer(static_cast<std::size_t>(capacity) + 1, '\x7F');
  int length = -1;
  split::ScanFault fault;
  const ResultCode result =
      split::ReadContent(fault, reader, from, to, buffer.data(), capacity, length);
  Check(result == ResultCode::kOk, "ReadContent failed on a readable file");
  std::string expected;
  const Position size = static_cast<Position>(source.size());
  if (from < size && from <= to) {
    const Position last = to < size ? to : size - 1;
    expected = WithoutLineEnds(
        source.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(last - from + 1)));
  }
  if (expected.size() > static_cast<std::size_t>(capacity)) {
    expected.resize(static_cast<std::size_t>(capacity));
  }
  Check(length == static_cast<int>(expected.size()), "ReadContent stored a wrong count");
  Check(buffer.compare(0, expected.size(), expected) == 0, "ReadContent stored other bytes");
  Check(buffer[static_cast<std::size_t>(capacity)] == '\x7F', "ReadContent wrote past capacity");
}

}  // namespace
}  // namespace finvsort::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace finvsort::fuzz;  // NOLINT(google-build-using-namespace): one entry point
  FuzzInput input(data, size);
  const unsigned choice = input.TakeByte();
  std::string name = choice < 2 * kNameCount ? kNames[choice % kNameCount] : input.TakeText(12);
  if (name.empty()) {
    name = "Finvoice";
  }
  const std::size_t fromChoice = input.TakeBelow(65536);
  const std::size_t toChoice = input.TakeBelow(65536);
  const std::size_t blockSize = kBlockSizes[input.TakeByte() % std::size(kBlockSizes)];
  const int capacity = static_cast<int>(input.TakeByte());
  const std::string_view source = input.Rest();

  // from anywhere up to just past the end; to from from - 1 to a little past the end.
  const Position from = static_cast<Position>(fromChoice % (source.size() + 2));
  const Position to = from - 1 + static_cast<Position>(toChoice % (source.size() + 4));

  finvsort::platform::InputFile file;
  OpenAsSourceFile(source, file);
  SourceReader fresh(file);
  const Scan scan = FindWith(fresh, name, from, to);
  CheckFound(source, name, from, to, scan);
  const finvsort::test::ReferenceScan reference =
      finvsort::test::ReferenceFindTag(source, name, from, to);
  Check(Same(scan, {reference.result, reference.found}), "the scanner breaks one of its rules");

  // The same scan through tiny blocks, after the reader was used elsewhere, gives the same answer.
  SourceReader tiny(file, blockSize);
  (void)FindWith(tiny, "?xml", from > 64 ? from - 64 : 0, from + 64);
  Check(Same(scan, FindWith(tiny, name, from, to)), "the answer depends on the reader");

  CheckContent(source, tiny, from, to, capacity);
  return 0;
}
