// Folder validation works on the folder texts alone; it never looks at the file system.
#include "config/folder_check.h"

#include <cstring>

#include "core/limits.h"
#include "core/text_rules.h"
#include "report/messages.h"

namespace finvsort::config {

int NormalizeFolder(char* folder) {
  const std::size_t length = std::strlen(folder);
  if (length == 0) {
    return 0;
  }
  if (IsSeparator(folder[length - 1])) {
    return length <= static_cast<std::size_t>(kFolderMax) ? static_cast<int>(length) : 0;
  }
  if (length >= static_cast<std::size_t>(kFolderMax)) {
    return 0;  // a folder text is never cut short
  }
  folder[length] = '\\';
  folder[length + 1] = '\0';
  return static_cast<int>(length + 1);
}

int FindDuplicateFolder(const char* folder, const std::array<const char*, 7>& others) {
  if (folder == nullptr) {
    return 0;
  }
  const std::size_t length = std::strlen(folder);
  for (std::size_t i = 0; i < others.size(); ++i) {
    const char* other = others[i];
    if (other != nullptr && std::strlen(other) == length &&
        static_cast<std::size_t>(MatchPrefixNoCase(folder, other)) == length) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

ResultCode ValidateFolders(RunConfig& config, report::Reporter& reporter) {
  for (int index = 0; index < kFolderCount; ++index) {
    const auto folder = static_cast<FolderId>(index);
    char* text = FolderText(config, folder);
    const int length = NormalizeFolder(text);
    FolderLength(config, folder) = length;
    if (length < 1) {
      reporter.ShowTextAndName(report::MessageId::kParameterFaulty, FolderKey(folder), false);
      return ResultCode::kBadParameter;
    }
    // The later folders are compared as they stand now; a clash with one that still lacks its
    // separator is found at that folder's own step.
    std::array<const char*, 7> others{};
    std::size_t next = 0;
    for (int other = 0; other < kFolderCount; ++other) {
      if (other != index) {
        others[next++] = FolderText(config, static_cast<FolderId>(other));
      }
    }
    if (FindDuplicateFolder(text, others) != 0) {
      reporter.ShowTextAndName(report::MessageId::kSameFolderTwice, FolderKey(folder), false);
      return ResultCode::kBadParameter;
    }
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::config
