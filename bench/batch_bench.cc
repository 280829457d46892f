// A whole run over one large batch file of invoices, the way a bank delivers them.
//
//   batch_bench [invoices] [same|distinct] [folder]   (defaults: 20000, distinct, temporary folder)
//
// "same" gives every invoice the same seller and date, so that all of them share one name and
// are numbered; "distinct" gives each its own date.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "run/run_driver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// About 2 KB, with a SOAP envelope before it as real transmissions have.
std::string Invoice(const std::string& date) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\r\n<SOAP-ENV:Envelope><SOAP-ENV:Header>"
      "<eb:MessageHeader><eb:MessageId>x</eb:MessageId></eb:MessageHeader></SOAP-ENV:Header>"
      "</SOAP-ENV:Envelope>\r\n<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\r\n"
      "<Finvoice Version=\"3.0\">\r\n<SellerPartyDetails>\r\n<SellerOrganisationName>Energia Oy"
      "</SellerOrganisationName>\r\n</SellerPartyDetails>\r\n<InvoiceDetails>\r\n"
      "<!-- issued -->\r\n<InvoiceDate Format=\"CCYYMMDD\">";
  text += date;
  text += "</InvoiceDate>\r\n</InvoiceDetails>\r\n";
  for (int row = 0; row < 12; ++row) {
    text +=
        "<InvoiceRow><ArticleName>Elenergi, natt</ArticleName><DeliveredQuantity "
        "QuantityUnitCode=\"kWh\">312</DeliveredQuantity></InvoiceRow>\r\n";
  }
  return text + "</Finvoice>\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 20000;
  const bool same = argc > 2 && std::string(argv[2]) == "same";
  const fs::path root =
      (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) /
      ("finvsort_batch_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(root / "in");
  std::uintmax_t bytes = 0;
  {
    std::ofstream batch(root / "in" / "batch.txt", std::ios::binary);
    for (int i = 0; i < count; ++i) {
      const std::string invoice = Invoice(same ? std::string("20261218") : std::to_string(i));
      batch << invoice;
      bytes += invoice.size();
    }
  }
  std::string paramName = finvsort::bench::WriteParameterFile(root);
  char program[] = "finvsort";
  char* runArgs[] = {program, paramName.data()};
  if (std::freopen((root / "console.txt").string().c_str(), "w", stdout) == nullptr) {
    return 1;
  }
  const auto start = Clock::now();
  const int status = finvsort::run::RunDriver(2, runArgs);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "%d invoices (%s names), %.1f MB: %.2f s, %.1f MB/s, exit status %d\n",
               count, same ? "same" : "distinct", static_cast<double>(bytes) / 1e6, seconds,
               static_cast<double>(bytes) / 1e6 / seconds, status);
  fs::remove_all(root);
  return status;
}
