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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/name_template.h"
#include "fuzz_support.h"
#include "split/message_splitter.h"
#include "split/source_reader.h"

namespace finvsort::fuzz {
namespace {

using config::FolderId;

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

void SetTemplate(char* text, config::TemplateParts& parts, const char* value) {
  std::strcpy(text, value);
  Check(config::SplitNameTemplate(text, parts) == ResultCode::kOk, "a fixed template refused");
}

// The three output folders, made once for the process: each split leaves them empty again.
const std::filesystem::path& OutputFolder(std::size_t index) {
  static const std::vector<std::filesystem::path> made = [] {
    std::vector<std::filesystem::path> folders;
    for (const char* name : kOutputNames) {
      folders.push_back(ScratchFolder() / name);
      std::filesystem::create_directory(folders.back());
    }
    return folders;
  }();
  return made[index];
}

// Points the three output folders at the scratch folders.
void SetOutputFolders(config::RunConfig& settings) {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string text = FolderText(OutputFolder(i));
    std::strcpy(config::FolderText(settings, kOutputFolders[i]), text.c_str());
    config::FolderLength(settings, kOutputFolders[i]) = static_cast<int>(text.size());
  }
}

// What a split needs of a run: the configuration, the reporter and the split context, without
// the run's history, which a split alone never opens.
struct SplitRun {
  explicit SplitRun(platform::FolderLock& lock) : split(config, reporter, lock) {}
  SplitRun(const SplitRun&) = delete;
  SplitRun& operator=(const SplitRun&) = delete;
  ~SplitRun() = default;

  config::RunConfig config;
  report::Reporter reporter;
  split::SplitContext split;
};

// The one split run of the process, made afresh for each split in place of the one before, so
// that nothing carries over from one input to the next: the storage (2 MiB) stays mapped, since
// fresh memory of that size costs more page faults than a split costs time, and the one lock of
// the scratch folder stays held.
class SplitRunPlace {
 public:
  SplitRunPlace() { TakeScratchLock(lock_, "~finvsort-lock-split"); }
  SplitRunPlace(const SplitRunPlace&) = delete;
  SplitRunPlace& operator=(const SplitRunPlace&) = delete;
  ~SplitRunPlace() { End(); }

  SplitRun& Fresh() {
    End();
    run_ = std::construct_at(reinterpret_cast<SplitRun*>(storage_), lock_);
    ReadyReporter(run_->reporter);
    return *run_;
  }

 private:
  void End() {
    if (run_ != nullptr) {
      std::destroy_at(run_);
      run_ = nullptr;
    }
  }

  platform::FolderLock lock_;
  alignas(SplitRun) std::byte storage_[sizeof(SplitRun)];
  SplitRun* run_ = nullptr;
};

SplitRun& FreshSplitRun() {
  static const std::unique_ptr<SplitRunPlace> place = std::make_unique<SplitRunPlace>();
  return place->Fresh();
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

// A name of the splitter: letters, digits, "-" and "_" (maybe none), then ".xml", and no name that
// Windows takes for a device.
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
  // Windows takes a name whose part before the first dot is a device name for the device.
  std::string stem = name.substr(0, name.size() - 4);
  for (char& c : stem) {
    c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
    if (stem == device) {
      return false;
    }
  }
  const bool numbered =
      stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0);
  return !(numbered && stem[3] >= '1' && stem[3] <= '9');
}

// What one split left behind.
struct Outcome {
  ResultCode result = ResultCode::kOk;
  int messageCount = -1;
  std::map<std::string, std::string> files;  // path text: content
  std::vector<std::string> order;            // the paths in the order of their "Skrivs " lines

  bool operator==(const Outcome&) const = default;
};

// Splits the source into empty output folders. plain: through a reader of small blocks and with
// every root search made anew, the way without the splitter's shortcuts.
Outcome Split(std::string_view source, unsigned choices, bool plain) {
  SplitRun& run = FreshSplitRun();
  config::RunConfig* settings = &run.config;
  settings->ChangeIso885915ToIso88591 = (choices & 1) == 0 ? 1 : 0;
  run.split.hooks.forgetRootSearches = plain;
  SetTemplate(settings->FinvoiceFileName, settings->FinvoiceFileNameParts,
              kInvoiceTemplates[(choices >> 1) % 3]);
  SetTemplate(settings->FinvoiceReceiverInfoFileName, settings->FinvoiceReceiverInfoFileNameParts,
              kReceiverInfoTemplate);
  SetOutputFolders(*settings);

  platform::InputFile file;
  OpenAsSourceFile(source, file);
  split::SourceReader reader(file, plain ? 509 : split::SourceReader::kBufferCapacity);
  Outcome outcome;
  outcome.result = split::SplitSourceFile(run.split, reader, static_cast<Position>(source.size()),
                                          outcome.messageCount);
  int osError = 0;
  Check(run.reporter.CloseLog(&osError), "the scratch log cannot be closed");
  for (std::size_t i = 0; i < 3; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(OutputFolder(i))) {
      Check(entry.is_regular_file(), "something other than a file in an output folder");
      Check(IsSafeName(entry.path().filename().string()), "an unsafe message file name");
      outcome.files[entry.path().generic_string()] = ReadWhole(entry.path());
    }
  }
  // Emptied for the next split, which starts from empty folders as this one did.
  for (const auto& [path, content] : outcome.files) {
    Check(std::filesystem::remove(path), "a message file cannot be removed");
  }
  outcome.order = WrittenPaths();
  return outcome;
}

void CheckOutcome(std::string_view source, bool rewrite, const Outcome& outcome) {
  Check(outcome.result == ResultCode::kOk || outcome.result == ResultCode::kZeroByte,
        "a failure other than a byte of value 0");
  Check(static_cast<int>(outcome.files.size()) == outcome.messageCount,
        "files written and counted differ");
  Check(outcome.order.size() == outcome.files.size(), "files written and reported differ");
  std::size_t next = 0;  // the first source byte a later message may come from
  for (const std::string& path : outcome.order) {
    const auto file = outcome.files.find(path);
    Check(file != outcome.files.end(), "a file reported but not found");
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
  const std::string_view source = input.Rest();
  const Outcome outcome = Split(source, choices, false);
  CheckOutcome(source, (choices & 1) == 0, outcome);
  // The reader's blocks and the answers kept from earlier root searches change nothing.
  Check(Split(source, choices, true) == outcome, "the split depends on its shortcuts");
  return 0;
}
