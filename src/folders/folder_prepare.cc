// Folder preparation: the status query, the creation of a missing folder (its last level only) and
// the write test with a probe file that is created and deleted again.
//
// Anyone who may write into a folder may plant something under the probe's name. The probe is
// therefore created fresh: a regular file left by an interrupted run is removed and the probe is
// made exclusively, so a planted link is never followed (its target is neither emptied nor
// written) and a planted FIFO is never waited on; either fails the write test.
#include "folders/folder_prepare.h"

#include "core/path_builder.h"

namespace finvsort::folders {
namespace {

using report::MessageId;

// The folder text without its trailing separator.
PathBuilder CreationPath(const char* folder) {
  PathBuilder path(folder);
  path.Truncate(path.size() - 1);
  return path;
}

ResultCode ReportNameHeldByFile(report::Reporter& reporter, const PathBuilder& creationPath) {
  reporter.ShowText(MessageId::kFolderNameHeldByFile, false);
  reporter.ShowText(MessageId::kFolderCreationFailed, true);
  reporter.ShowName(creationPath.c_str(), true);
  return ResultCode::kFolderUnavailable;
}

}  // namespace

ResultCode PrepareFolder(report::Reporter& reporter, const char* folder) {
  int osError = 0;
  PathBuilder folderItself(folder);
  (void)folderItself.Append(".");
  const platform::PathKind kind = platform::StatPath(folderItself.c_str(), &osError);
  const PathBuilder creationPath = CreationPath(folder);
  if (kind == platform::PathKind::kFile) {
    return ReportNameHeldByFile(reporter, creationPath);
  }
  if (kind == platform::PathKind::kMissing) {
    // On POSIX the probe "name/." fails when a file holds the name; ask about the name itself.
    if (platform::StatPath(creationPath.c_str(), &osError) == platform::PathKind::kFile) {
      return ReportNameHeldByFile(reporter, creationPath);
    }
    // A folder that another run created meanwhile is as good as one made here.
    if (!platform::MakeFolder(creationPath.c_str(), &osError) &&
        !(platform::IsAlreadyExists(osError) &&
          platform::StatPath(creationPath.c_str(), &osError) == platform::PathKind::kFolder)) {
      reporter.ShowFailure(osError, false, MessageId::kFolderCreationFailed, creationPath.c_str());
      return ResultCode::kFolderUnavailable;
    }
  }
  PathBuilder probePath(folder);
  (void)probePath.Append(kProbeFileName);
  platform::OutputFile probe;
  if (!probe.CreateFresh(probePath.c_str(), platform::ContentMode::kText, &osError)) {
    reporter.ShowFailure(osError, false, MessageId::kProbeOpenFailed, probePath.c_str());
    return ResultCode::kFolderNotWritable;
  }
  // Whether the close and the deletion succeed is of no interest: the folder took a new file.
  (void)probe.Close(&osError);
  (void)platform::RemoveFile(probePath.c_str(), &osError);
  return ResultCode::kOk;
}

}  // namespace finvsort::folders
