// Fuzzes CheckNameTemplate and SplitNameTemplate against a plain restatement of the template
// syntax: element paths joined by "+", blanks and tabs allowed around each "+" only, a path being
// names of one or more name characters joined by single "/" or "\". The check must accept exactly
// those texts, and the split of an accepted one must give exactly its paths (1 to 11, each at most
// 100 characters) or refuse it. The split of any other text must stay inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/name_template.h"
#include "fuzz_support.h"

namespace finvsort::fuzz {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// True for names joined by single separators, each name one or more name characters.
bool IsElementPath(std::string_view path) {
  if (path.empty() || IsSeparator(path.front()) || IsSeparator(path.back())) {
    return false;
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (IsBlank(c) || c == '+' || (IsSeparator(c) && IsSeparator(path[i + 1]))) {
      return false;
    }
  }
  return true;
}

// The element paths of a text that follows the syntax (none for the empty text); false otherwise.
bool ParseTemplate(std::string_view text, std::vector<std::string>& paths) {
  if (text.empty()) {
    return true;
  }
  if (IsBlank(text.front()) || IsBlank(text.back())) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    std::string_view piece =
        text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    while (!piece.empty() && IsBlank(piece.front())) {
      piece.remove_prefix(1);
    }
    while (!piece.empty() && IsBlank(piece.back())) {
      piece.remove_suffix(1);
    }
    if (!IsElementPath(piece)) {
      return false;
    }
    paths.emplace_back(piece);
    if (plus == std::string_view::npos) {
      return true;
    }
    start = plus + 1;
  }
}

}  // namespace
}  // namespace finvsort::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace finvsort::fuzz;  // NOLINT(google-build-using-namespace): one entry point
  // A template is a text of at most 500 characters without a zero byte, in a 512-byte buffer.
  std::string_view text(reinterpret_cast<const char*>(data), size < 500 ? size : 500);
  text = text.substr(0, text.find('\0'));
  char buffer[finvsort::kTemplateBufferSize] = {};
  std::memcpy(buffer, text.data(), text.size());

  std::vector<std::string> paths;
  const bool valid = ParseTemplate(text, paths);
  int partCount = -1;
  const ResultCode check = finvsort::config::CheckNameTemplate(partCount, buffer);
  Check(partCount == 0, "the check leaves a part count");
  Check((check == ResultCode::kOk) == valid, "the check disagrees with the syntax");
  Check(std::string_view(buffer) == text, "the check changed the text");

  finvsort::config::TemplateParts parts;
  const ResultCode split = finvsort::config::SplitNameTemplate(buffer, parts);
  Check(parts.count >= 0 && parts.count <= finvsort::config::kTemplatePartsMax,
        "more parts than a template may have");
  for (int i = 0; i < parts.count; ++i) {
    Check(parts.starts[i] >= 0 && static_cast<std::size_t>(parts.starts[i]) < text.size(),
          "a part outside the text");
  }
  if (!valid) {
    return 0;  // the program never splits a refused template; it only has to stay in bounds
  }
  bool splittable = !paths.empty() && paths.size() <= 11;
  for (const std::string& path : paths) {
    splittable = splittable && path.size() <= 100;
  }
  Check((split == ResultCode::kOk) == splittable, "the split disagrees with the limits");
  if (split == ResultCode::kOk) {
    Check(parts.count == static_cast<int>(paths.size()), "the split found another count");
    for (int i = 0; i < parts.count; ++i) {
      Check(std::string(buffer + parts.starts[i]) == paths[static_cast<std::size_t>(i)],
            "the split cut another path");
    }
  }
  return 0;
}
