// What the benchmarks share: a parameter file that puts all eight folders below one folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace finvsort::bench {

// Writes root/Param.txt (no key wait; source files in root/in) and gives its path.
inline std::string WriteParameterFile(const std::filesystem::path& root) {
  const std::string base = root.generic_string() + "/";
  const std::filesystem::path param = root / "Param.txt";
  std::ofstream(param) << "ShowInfo = NO\nSourceFolder = " << base
                       << "in\nSourceArchiveFolder = " << base
                       << "in/arkiv\nFinvoiceFolder = " << base << "fak\n"
                       << "FinvoiceArchiveFolder = " << base << "fak/arkiv\n"
                       << "FinvoiceackFolder = " << base
                       << "ack\nFinvoiceackArchiveFolder = " << base
                       << "ack/arkiv\nFinvoiceReceiverInfoFolder = " << base << "info\n"
                       << "FinvoiceReceiverInfoArchiveFolder = " << base << "info/arkiv\n";
  return param.string();
}

}  // namespace finvsort::bench
