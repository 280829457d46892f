// Folder preparation: the status query, the creation of a missing folder (its last level only) and
// the write test with a probe file that is created and deleted again.
#include "folders/folder_prepare.h"

#include <cstring>

#include "run/messages.h"

namespace finvsort::folders {
namespace {

// Builds folder + suffix in ScratchPath.
char* BuildScratchPath(run::RunSettings& settings, const char* folder, const char* suffix) {
  const std::size_t length = std::strlen(folder);
  std::memcpy(settings.ScratchPath, folder, length);
  std::memcpy(settings.ScratchPath + length, suffix, std::strlen(suffix) + 1);
  return settings.ScratchPath;
}

// The folder text without its trailing separator, in ScratchPath.
char* BuildCreationPath(run::RunSettings& settings, const char* folder) {
  char* path = BuildScratchPath(settings, folder, "");
  path[std::strlen(path) - 1] = '\0';
  return path;
}

run::ResultCode ReportNameHeldByFile(run::RunSettings& settings, const char* creationPath) {
  run::ShowText(settings, run::MessageId::kFolderNameHeldByFile, false);
  run::ShowText(settings, run::MessageId::kFolderCreationFailed, true);
  run::ShowName(settings, creationPath, true);
  return run::ResultCode::kFolderUnavailable;
}

}  // namespace

run::ResultCode PrepareFolder(run::RunSettings& settings, const char* folder) {
  int osError = 0;
  const platform::PathKind kind =
      platform::StatPath(BuildScratchPath(settings, folder, "."), &osError);
  if (kind == platform::PathKind::kFile) {
    return ReportNameHeldByFile(settings, BuildCreationPath(settings, folder));
  }
  if (kind == platform::PathKind::kMissing) {
    char* creationPath = BuildCreationPath(settings, folder);
    // On POSIX the probe "name/." fails when a file holds the name; ask about the name itself.
    if (platform::StatPath(creationPath, &osError) == platform::PathKind::kFile) {
      return ReportNameHeldByFile(settings, creationPath);
    }
    // A folder that another run created meanwhile is as good as one made here.
    if (!platform::MakeFolder(creationPath, &osError) &&
        !(platform::IsAlreadyExists(osError) &&
          platform::StatPath(creationPath, &osError) == platform::PathKind::kFolder)) {
      run::ShowErrorText(settings, osError, false);
      run::ShowText(settings, run::MessageId::kFolderCreationFailed, true);
      run::ShowName(settings, creationPath, true);
      return run::ResultCode::kFolderUnavailable;
    }
  }
  char* probePath = BuildScratchPath(settings, folder, kProbeFileName);
  platform::OutputFile probe;
  if (!probe.Create(probePath, platform::CreateMode::kReplace, platform::ContentMode::kText,
                    &osError)) {
    run::ShowErrorText(settings, osError, false);
    run::ShowText(settings, run::MessageId::kProbeOpenFailed, true);
    run::ShowName(settings, probePath, true);
    return run::ResultCode::kFolderNotWritable;
  }
  // Whether the close and the deletion succeed is of no interest: the folder took a new file.
  (void)probe.Close(&osError);
  (void)platform::RemoveFile(probePath, &osError);
  return run::ResultCode::kOk;
}

}  // namespace finvsort::folders
