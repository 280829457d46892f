// Fuzzes SplitSourceFile: one source file split into three scratch output folders. Whatever the
// bytes, the split ends with 0 or with the report of a byte of value 0, writes exactly as many
// files as it counts, gives each a safe name in its folder, and fills each with one range of the
// source, in source order and without overlap, followed by CR LF. The only difference from the
// range allowed is the encoding rewrite, which drops the final "5" of a "ISO-8859-15" in double
// quotes (with the switch on).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "folders/name_template.h"
#include "fuzz_support.h"
#include "split/message_splitter.h"
#include "split/source_reader.h"

namespace finvsort::fuzz {
namespace {

using run::FolderId;
using run::ResultCode;

constexpr const char* kInvoiceTemplates[] = {
    "SellerPartyDetails/SellerOrganisationName + InvoiceDetails/InvoiceDate", "InvoiceDate", "A+B"};
constexpr const char kReceiverInfoTemplate[] =
    "BuyerPartyDetails/BuyerOrganisationName + InvoiceRecipientDetails/InvoiceRecipientAddress + "
    "InvoiceRecipientDetails/InvoiceRecipientIntermediatorAddress";
constexpr FolderId kOutputFolders[] = {FolderId::kFinvoice, FolderId::kFinvoiceack,
                                       FolderId::kFinvoiceReceiverInfo};
constexpr const char* kOutputNames[] = {"F", "A", "R"};
constexpr char kWritingLine[] = "   Skrivs ";

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void SetTemplate(char* text, run::TemplateParts& parts, const char* value) {
  std::strcpy(text, value);
  Check(folders::SplitNameTemplate(text, parts) == ResultCode::kOk, "a fixed template refused");
}

// Points the three output folders at empty scratch folders.
void SetOutputFolders(run::RunSettings& settings) {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::filesystem::path folder = ScratchFolder() / kOutputNames[i];
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directory(folder);
    const std::string text = FolderText(folder);
    std::strcpy(run::FolderText(settings, kOutputFolders[i]), text.c_str());
    run::FolderLength(settings, kOutputFolders[i]) = static_cast<int>(text.size());
  }
}

// The message files in the order of their "Skrivs " lines in the scratch log.
std::vector<std::string> WrittenPaths() {
  std::vector<std::string> paths;
  std::ifstream log(ScratchFolder() / "Log.txt", std::ios::binary);
  std::string line;
  while (std::getline(log, line)) {
    if (line.compare(0, sizeof kWritingLine - 1, kWritingLine) == 0) {
      paths.push_back(line.substr(sizeof kWritingLine - 1));
    }
  }
  return paths;
}

// True when the "5" at p ends a "ISO-8859-15" in double quotes (ISO in either case).
bool EndsRewritableValue(std::string_view source, std::size_t p) {
  if (p < 11 || p + 1 >= source.size()) {
    return false;
  }
  const std::string_view value = source.substr(p - 11, 13);
  auto letter = [](char c, char upper) { return c == upper || c == upper + ('a' - 'A'); };
  return value[0] == '"' && letter(value[1], 'I') && letter(value[2], 'S') &&
         letter(value[3], 'O') && value.substr(4, 8) == "-8859-15" && value[12] == '"';
}

// Where the source range that gives body ends, when it starts at start: body must be the range
// with only rewritten values' final "5" dropped (none when rewrite is off). npos when it is not.
std::size_t MatchRange(std::string_view source, std::size_t start, std::string_view body,
                       bool rewrite) {
  std::size_t p = start;
  for (std::size_t b = 0; b < body.size(); ++p) {
    if (p >= source.size()) {
      return std::string_view::npos;
    }
    if (source[p] == body[b]) {
      ++b;
    } else if (!(rewrite && source[p] == '5' && EndsRewritableValue(source, p))) {
      return std::string_view::npos;
    }
  }
  return p - 1;
}

// A name of the splitter: letters, digits, "-" and "_" (maybe none), then ".xml".
bool IsSafeName(const std::string& name) {
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) {
    return false;
  }
  for (std::size_t i = 0; i + 4 < name.size(); ++i) {
    const char c = name[i];
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '-' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

void CheckOutput(std::string_view source, bool rewrite, int messageCount) {
  std::map<std::string, std::string> files;  // path text: content
  for (const char* name : kOutputNames) {
    for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder() / name)) {
      Check(entry.is_regular_file(), "something other than a file in an output folder");
      Check(IsSafeName(entry.path().filename().string()), "an unsafe message file name");
      files[entry.path().generic_string()] = ReadWhole(entry.path());
    }
  }
  Check(static_cast<int>(files.size()) == messageCount, "files written and counted differ");
  const std::vector<std::string> order = WrittenPaths();
  Check(order.size() == files.size(), "files written and reported differ");
  std::size_t next = 0;  // the first source byte a later message may come from
  for (const std::string& path : order) {
    const auto file = files.find(path);
    Check(file != files.end(), "a file reported but not found");
    const std::string& content = file->second;
    Check(content.size() >= 4 && content.compare(content.size() - 2, 2, "\r\n") == 0,
          "a message file without its CR LF");
    const std::string_view body = std::string_view(content).substr(0, content.size() - 2);
    Check(body.front() == '<' && body.back() == '>', "a message file not from < to >");
    std::size_t end = std::string_view::npos;
    for (std::size_t start = source.find('<', next); start != std::string_view::npos;
         start = source.find('<', start + 1)) {
      end = MatchRange(source, start, body, rewrite);
      if (end != std::string_view::npos) {
        break;
      }
    }
    Check(end != std::string_view::npos, "a message file that is no range of the source");
    next = end + 1;
  }
}

}  // namespace
}  // namespace finvsort::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace finvsort::fuzz;  // NOLINT(google-build-using-namespace): one entry point
  FuzzInput input(data, size);
  const unsigned choices = input.TakeByte();
  const bool rewrite = (choices & 1) == 0;
  const char* invoiceTemplate = kInvoiceTemplates[(choices >> 1) % 3];
  const std::string_view source = input.Rest();

  auto settings = NewSettings();
  settings->ChangeIso885915ToIso88591 = rewrite ? 1 : 0;
  SetTemplate(settings->FinvoiceFileName, settings->FinvoiceFileNameParts, invoiceTemplate);
  SetTemplate(settings->FinvoiceReceiverInfoFileName, settings->FinvoiceReceiverInfoFileNameParts,
              kReceiverInfoTemplate);
  SetOutputFolders(*settings);

  finvsort::platform::InputFile file;
  OpenAsSourceFile(source, file);
  finvsort::split::SourceReader reader(file);
  int messageCount = -1;
  const ResultCode result = finvsort::split::SplitSourceFile(
      *settings, reader, static_cast<finvsort::split::Position>(source.size()), messageCount);
  Check(result == ResultCode::kOk || result == ResultCode::kZeroByte,
        "a failure other than a byte of value 0");
  int osError = 0;
  Check(settings->LogStream.Close(&osError), "the scratch log cannot be closed");
  CheckOutput(source, rewrite, messageCount);
  return 0;
}
