// What flushing each archive copy to stable storage costs: a whole run over many small source
// files, and beside it the same number of small files written with and without the flush.
//
//   archive_sync_bench [file count] [folder]   (defaults: 500, the system's temporary folder)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "platform/platform.h"
#include "run/run_driver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kInvoice[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\r\n<Finvoice Version=\"3.0\">\r\n"
    "<SellerPartyDetails><SellerOrganisationName>Oy Exempel Ab</SellerOrganisationName>"
    "</SellerPartyDetails>\r\n<InvoiceDetails><InvoiceDate>20261221</InvoiceDate>"
    "</InvoiceDetails>\r\n</Finvoice>\r\n";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes count files of a couple of kilobytes, flushing each to stable storage when asked.
double WriteSmallFiles(const fs::path& folder, int count, bool sync) {
  fs::create_directories(folder);
  const std::string body(2048, 'x');
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // Appending, not "f" + to_string: GCC 12 warns falsely (-Wrestrict) on the latter.
    std::string name = "f";
    name += std::to_string(i);
    const std::string path = (folder / name).string();
    finvsort::platform::OutputFile file;
    int osError = 0;
    if (!file.Create(path.c_str(), finvsort::platform::CreateMode::kNew,
                     finvsort::platform::ContentMode::kBinary, &osError) ||
        !file.Write(body.data(), body.size(), &osError) || (sync && !file.Sync(&osError)) ||
        !file.Close(&osError)) {
      std::fprintf(stderr, "write failed: %s\n", finvsort::platform::ErrorText(osError));
      return -1;
    }
  }
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 500;
  const fs::path root =
      (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
      ("finvsort_sync_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(root / "in");
  for (int i = 0; i < count; ++i) {
    std::ofstream(root / "in" / ("batch" + std::to_string(i) + ".txt"), std::ios::binary)
        << kInvoice;
  }

  std::string paramName = finvsort::bench::WriteParameterFile(root);
  char program[] = "finvsort";
  char* runArgs[] = {program, paramName.data()};
  // The run's console lines would drown the figures: send them to a file.
  if (std::freopen((root / "console.txt").string().c_str(), "w", stdout) == nullptr) {
    return 1;
  }
  const auto runStart = Clock::now();
  const int status = finvsort::run::RunDriver(2, runArgs);
  const double runSeconds = SecondsSince(runStart);
  const double plain = WriteSmallFiles(root / "plain", count, false);
  const double synced = WriteSmallFiles(root / "synced", count, true);
  std::fprintf(stderr,
               "files: %d  exit status: %d\n"
               "whole run: %.3f s (%.3f ms per source file)\n"
               "small files written without flush: %.3f s, with flush: %.3f s\n"
               "flush cost: %.3f ms per file, %.0f%% of the whole run\n",
               count, status, runSeconds, 1000 * runSeconds / count, plain, synced,
               1000 * (synced - plain) / count, 100 * (synced - plain) / runSeconds);
  fs::remove_all(root);
  return status;
}
