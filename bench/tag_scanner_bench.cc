// Throughput of the tag scanner: writes a source file of about 100 MB of invoice rows, scans all of
// it for a name that does not occur (the worst case: every byte is read and handled), prints MB/s
// and the number of block reads, and removes the file. It does so for a start tag name and for an
// end tag name, whose "/" starts a match at every end tag of the file.
//
//   tag_scanner_bench [folder]     (default: the system's temporary folder)
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "split/source_reader.h"
#include "split/tag_scanner.h"

namespace {

using finvsort::Position;

constexpr Position kTargetSize = Position{100} * 1000 * 1000;

// Read system calls made by this process so far, where the system tells (Linux); -1 elsewhere.
long long ReadCallsSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") {
      return value;
    }
  }
  return -1;
}

// One chunk of message-like text with comments, attributes and CR LF line ends.
std::string MakeChunk() {
  std::string chunk;
  for (int row = 0; chunk.size() < std::size_t{1000} * 1000; ++row) {
    chunk += "<InvoiceRow>\r\n<ArticleIdentifier>" + std::to_string(row) +
             "</ArticleIdentifier>\r\n<ArticleName>Widget &amp; gadget</ArticleName>\r\n"
             "<!-- a comment with <tags> -->\r\n<DeliveredQuantity QuantityUnitCode='kpl'>" +
             std::to_string(row % 17) +
             "</DeliveredQuantity>\r\n<RowVatRatePercent>24</RowVatRatePercent>\r\n"
             "</InvoiceRow>\r\n";
  }
  return chunk;
}

bool WriteSource(const std::string& path, Position& size) {
  const std::string chunk = MakeChunk();
  finvsort::platform::OutputFile out;
  int osError = 0;
  if (!out.Create(path.c_str(), finvsort::platform::CreateMode::kReplace,
                  finvsort::platform::ContentMode::kBinary, &osError)) {
    std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(),
                 finvsort::platform::ErrorText(osError));
    return false;
  }
  size = 0;
  while (size < kTargetSize) {
    if (!out.Write(chunk.data(), chunk.size(), &osError)) {
      std::fprintf(stderr, "cannot write: %s\n", finvsort::platform::ErrorText(osError));
      return false;
    }
    size += static_cast<Position>(chunk.size());
  }
  return out.Close(&osError);
}

constexpr int kPasses = 5;

// The best time of kPasses scans of the whole file for name; -1 after a report when a scan does
// not end as it must. readCalls gets the read calls of the last pass, where they can be counted.
double BestScanSeconds(finvsort::split::SourceReader& reader, const char* name, Position size,
                       long long& readCalls) {
  double bestSeconds = 1e30;
  int osError = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    // Far from the last block read, so that each pass reads the whole file again.
    (void)reader.Seek(size, &osError);
    const long long callsBefore = ReadCallsSoFar();
    const auto start = std::chrono::steady_clock::now();
    finvsort::split::TagMatch match;
    finvsort::split::ScanFault fault;
    const finvsort::ResultCode result =
        finvsort::split::FindTag(fault, name, reader, 0, size - 1, match);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const long long callsAfter = ReadCallsSoFar();
    if (result != finvsort::ResultCode::kOk || match.tagStart != -1) {
      std::fprintf(stderr, "unexpected scan result %d\n", finvsort::ExitStatus(result));
      return -1;
    }
    bestSeconds = elapsed.count() < bestSeconds ? elapsed.count() : bestSeconds;
    if (callsBefore >= 0 && callsAfter >= 0) {
      readCalls = callsAfter - callsBefore;
    }
  }
  return bestSeconds;
}

// Removes the benchmark's file on every way out of main.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    int osError = 0;
    if (!finvsort::platform::RemoveFile(path_.c_str(), &osError)) {
      std::fprintf(stderr, "cannot remove %s: %s\n", path_.c_str(),
                   finvsort::platform::ErrorText(osError));
    }
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const std::string path = (folder / "finvsort_tag_scanner_bench.xml").string();
  RemoveOnExit remover(path);
  Position size = 0;
  if (!WriteSource(path, size)) {
    return 1;
  }
  finvsort::platform::InputFile file;
  int osError = 0;
  if (!file.Open(path.c_str(), &osError)) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(),
                 finvsort::platform::ErrorText(osError));
    return 1;
  }
  // The reader holds its block inside itself: kept off the stack.
  auto reader = std::make_unique<finvsort::split::SourceReader>(file);
  struct Measured {
    const char* name;
    double bestSeconds;
  };
  Measured measured[] = {{"NoSuchElement", 0}, {"/NoSuchElement", 0}};
  long long readCalls = -1;
  for (Measured& m : measured) {
    m.bestSeconds = BestScanSeconds(*reader, m.name, size, readCalls);
    if (m.bestSeconds < 0) {
      return 1;
    }
  }
  file.Close();
  const Position blocks =
      (size + static_cast<Position>(finvsort::split::SourceReader::kBufferCapacity) - 1) /
      static_cast<Position>(finvsort::split::SourceReader::kBufferCapacity);
  for (const Measured& m : measured) {
    std::printf("%-15s scanned %lld bytes in %.3f s (best of %d): %.1f MB/s\n", m.name,
                static_cast<long long>(size), m.bestSeconds, kPasses,
                static_cast<double>(size) / 1e6 / m.bestSeconds);
  }
  if (readCalls >= 0) {
    std::printf("read calls per pass: %lld (file size / %zu-byte block = %lld)\n", readCalls,
                finvsort::split::SourceReader::kBufferCapacity, static_cast<long long>(blocks));
  } else {
    std::printf("read calls per pass: not countable here; file size / block = %lld\n",
                static_cast<long long>(blocks));
  }
  return 0;
}
