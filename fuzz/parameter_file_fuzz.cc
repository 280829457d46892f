// Fuzzes ReadParameterFile. Whatever the file holds, the reading ends with 0 or 3, every text it
// stores fits its buffer with its terminator and keeps to its allowed length, at most five
// patterns are stored, the switches are -1, 0 or 1, and the run log path is the normalised
// invoice folder followed by Log.txt.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/parameter_file.h"
#include "fuzz_support.h"
#include "report/console_encoding.h"

namespace finvsort::fuzz {
namespace {

// The length of a text stored in a buffer of that size, checked to end inside it.
std::size_t StoredLength(const char* text, std::size_t bufferSize, std::size_t longest) {
  const void* terminator = std::memchr(text, '\0', bufferSize);
  Check(terminator != nullptr, "a stored text without its terminator");
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(terminator) - text);
  Check(length <= longest, "a stored text longer than allowed");
  return length;
}

bool EndsInSeparator(const char* text, std::size_t length) {
  return length > 0 && (text[length - 1] == '\\' || text[length - 1] == '/');
}

void CheckSettings(const config::RunConfig& settings, ResultCode result) {
  Check(result == ResultCode::kOk || result == ResultCode::kBadParameter,
        "a result other than 0 or 3");
  const char* const kFolders[] = {settings.SourceFolder, settings.SourceArchiveFolder,
                                  settings.FinvoiceArchiveFolder, settings.FinvoiceackArchiveFolder,
                                  settings.FinvoiceReceiverInfoArchiveFolder};
  for (const char* folder : kFolders) {
    (void)StoredLength(folder, kFolderBufferSize, 240);
  }
  // The three output folders are normalised as they are read: a separator ends each.
  const char* const kNormalised[] = {settings.FinvoiceFolder, settings.FinvoiceackFolder,
                                     settings.FinvoiceReceiverInfoFolder};
  for (const char* folder : kNormalised) {
    const std::size_t length = StoredLength(folder, kFolderBufferSize, 240);
    Check(length == 0 || EndsInSeparator(folder, length) || result != ResultCode::kOk,
          "an output folder stored without its separator");
  }
  Check(settings.SourceFilesCount >= 0 && settings.SourceFilesCount <= kPatternSlots,
        "more patterns counted than there are slots");
  for (int i = 0; i < kPatternSlots; ++i) {
    const std::size_t length = StoredLength(settings.SourceFiles[i], kPatternSlotSize, 260);
    Check((length > 0) == (i < settings.SourceFilesCount), "the pattern count is off");
  }
  (void)StoredLength(settings.FinvoiceFileName, kTemplateBufferSize, 500);
  (void)StoredLength(settings.FinvoiceReceiverInfoFileName, kTemplateBufferSize, 500);
  // A console encoding is stored only when it names one of the two.
  const std::size_t encodingLength =
      StoredLength(settings.ConsoleEncoding, sizeof settings.ConsoleEncoding, 5);
  report::ConsoleEncoding encoding = report::ConsoleEncoding::kAsPlatform;
  Check(encodingLength == 0 || result != ResultCode::kOk ||
            report::ConsoleEncodingFromText(settings.ConsoleEncoding, &encoding),
        "a console encoding kept that names none");
  for (const int value : {settings.ShowInfo, settings.ChangeIso885915ToIso88591}) {
    Check(value >= -1 && value <= 1, "a switch neither unset, NO nor YES");
  }
  const std::size_t logLength = StoredLength(settings.LogPath, kFolderBufferSize, 240 + 7);
  if (logLength > 0) {
    Check(std::string(settings.LogPath) == std::string(settings.FinvoiceFolder) + "Log.txt",
          "a log path that is not the invoice folder and Log.txt");
  }
}

}  // namespace
}  // namespace finvsort::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace finvsort::fuzz;  // NOLINT(google-build-using-namespace): one entry point
  auto run = NewRun();
  finvsort::platform::InputFile file;
  const std::string path =
      OpenAsSourceFile(std::string_view(reinterpret_cast<const char*>(data), size), file);
  file.Close();
  std::strcpy(run->config.ParameterFileName, path.c_str());
  const ResultCode result = finvsort::config::ReadParameterFile(run->config, run->reporter);
  CheckSettings(run->config, result);
  return 0;
}
