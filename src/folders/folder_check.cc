// Folder validation works on the folder texts alone; it never looks at the file system.
#include "folders/folder_check.h"

#include <cstring>

#include "run/messages.h"
#include "run/parameter_file.h"

namespace finvsort::folders {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

int NormalizeFolder(char* folder) {
  const std::size_t length = std::strlen(folder);
  if (length == 0) {
    return 0;
  }
  if (IsSeparator(folder[length - 1])) {
    return length <= static_cast<std::size_t>(run::kFolderMax) ? static_cast<int>(length) : 0;
  }
  if (length >= static_cast<std::size_t>(run::kFolderMax)) {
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
        static_cast<std::size_t>(run::MatchPrefixNoCase(folder, other)) == length) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

run::ResultCode ValidateFolders(run::RunSettings& settings) {
  for (int index = 0; index < run::kFolderCount; ++index) {
    const auto folder = static_cast<run::FolderId>(index);
    char* text = run::FolderText(settings, folder);
    const int length = NormalizeFolder(text);
    run::FolderLength(settings, folder) = length;
    if (length < 1) {
      run::ShowTextAndName(settings, run::MessageId::kParameterFaulty, run::FolderKey(folder),
                           false);
      return run::ResultCode::kBadParameter;
    }
    // The later folders are compared as they stand now; a clash with one that still lacks its
    // separator is found at that folder's own step.
    std::array<const char*, 7> others{};
    std::size_t next = 0;
    for (int other = 0; other < run::kFolderCount; ++other) {
      if (other != index) {
        others[next++] = run::FolderText(settings, static_cast<run::FolderId>(other));
      }
    }
    if (FindDuplicateFolder(text, others) != 0) {
      run::ShowTextAndName(settings, run::MessageId::kSameFolderTwice, run::FolderKey(folder),
                           false);
      return run::ResultCode::kBadParameter;
    }
  }
  return run::ResultCode::kOk;
}

}  // namespace finvsort::folders
