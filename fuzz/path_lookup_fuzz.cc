// Fuzzes ReadPathValue over one source file. The value is never longer than the room given, holds
// no CR or LF, is a run of the range's bytes with CR and LF left out, and is exactly what the walk
// gives over the bytes in memory; the answer does not depend on the reader's block size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "split/path_lookup.h"
#include "split/source_reader.h"

namespace finvsort::fuzz {
namespace {

// Block sizes of the second reader: tiny ones cross a block boundary inside every tag, large ones
// keep the run fast (each block is one read call).
constexpr std::size_t kBlockSizes[] = {1,  2,   7,    13,
                                       64, 509, 4096, split::SourceReader::kBufferCapacity};

using split::SourceReader;

// Paths of the default templates and of the shapes a path can take; else one from the input.
constexpr const char* kPaths[] = {
    "SellerPartyDetails/SellerOrganisationName",
    "InvoiceDetails/InvoiceDate",
    "BuyerPartyDetails/BuyerOrganisationName",
    "InvoiceRecipientDetails/InvoiceRecipientAddress",
    "InvoiceRecipientDetails\\InvoiceRecipientIntermediatorAddress",
    "InvoiceDate",
    "A/B/",
    "A",
};
constexpr std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

struct Lookup {
  ResultCode result;
  std::string value;
};

Lookup LookUp(SourceReader& reader, const std::string& path, Position from, Position to,
              int capacity) {
  std::string buffer(static_cast<std::size_t>(capacity) + 1, '\x7F');
  int length = -1;
  split::ScanFault fault;
  const ResultCode result =
      split::ReadPathValue(fault, path.c_str(), reader, from, to, buffer.data(), capacity, length);
  Check(length >= 0 && length <= capacity, "a value longer than its room");
  Check(buffer[static_cast<std::size_t>(capacity)] == '\x7F', "a value written past its room");
  buffer.resize(static_cast<std::size_t>(length));
  return {result, buffer};
}

}  // namespace
}  // namespace finvsort::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace finvsort::fuzz;  // NOLINT(google-build-using-namespace): one entry point
  FuzzInput input(data, size);
  const unsigned choice = input.TakeByte();
  const std::string path =
      choice < 2 * kPathCount ? kPaths[choice % kPathCount] : input.TakeText(120);
  const int capacity = static_cast<int>(input.TakeByte() % 254);  // the splitter gives up to 253
  const std::size_t fromChoice = input.TakeBelow(65536);
  const std::size_t toChoice = input.TakeBelow(65536);
  const std::size_t blockSize = kBlockSizes[input.TakeByte() % std::size(kBlockSizes)];
  const std::string_view source = input.Rest();
  const Position from = static_cast<Position>(fromChoice % (source.size() + 1));
  const Position to = from - 1 + static_cast<Position>(toChoice % (source.size() + 2));

  finvsort::platform::InputFile file;
  OpenAsSourceFile(source, file);
  SourceReader reader(file);
  const Lookup lookup = LookUp(reader, path, from, to, capacity);
  Check(lookup.result == ResultCode::kOk || lookup.result == ResultCode::kZeroByte,
        "a failure other than a byte of value 0");
  if (lookup.result != ResultCode::kOk) {
    Check(lookup.value.empty(), "a value from a failed lookup");
  }
  Check(lookup.value.find_first_of("\r\n") == std::string::npos, "a value with CR or LF");
  if (!lookup.value.empty()) {
    // A value comes from a range that holds bytes: from lies in the file and to is not below it.
    const std::size_t start = static_cast<std::size_t>(from);
    const std::size_t end = std::min(static_cast<std::size_t>(to) + 1, source.size());
    const std::string range = WithoutLineEnds(source.substr(start, end - start));
    Check(range.find(lookup.value) != std::string::npos, "a value that the range does not hold");
  }

  const ReferenceValue reference = ReferenceReadPathValue(source, path, from, to, capacity);
  Check(lookup.result == reference.result && lookup.value == reference.value,
        "the lookup breaks one of its rules");

  SourceReader tiny(file, blockSize);
  const Lookup again = LookUp(tiny, path, from, to, capacity);
  Check(again.result == lookup.result && again.value == lookup.value,
        "the answer depends on the reader");
  return 0;
}
