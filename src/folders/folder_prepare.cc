// Folder preparation: the creation of a missing folder (its last level only), the opening of the
// folder for the run, and the write test with a probe file that is created and deleted again.
//
// Anyone who may write into a folder or above it may plant a link on its path; the folder is
// therefore opened by a walk that follows only links of the run's own account or of root, and made
// and probed relative to what that walk opened. Anyone who may write into a folder may also plant
// something under the probe's name. The probe is therefore created fresh: a regular file left by an
// interrupted run is removed and the probe is made exclusively, so a planted link is never followed
// (its target is neither emptied nor written) and a planted FIFO is never waited on; either fails
// the write test. A folder that another account may have put in place (its own, where such an
// account may write the folder above) is refused as a folder fault: whatever the tool delivered
// into it, its owner could take away.
//
// Runs of several channels share their output folders and probe them under the one name, so a run
// may meet another run's probe there: its exclusive creation then finds the name taken (or the
// probe it removed made anew). It waits a moment and tries again, for about two seconds at most;
// only a folder that keeps taking no file fails the write test.
#include "folders/folder_prepare.h"

#include "core/path_builder.h"
#include "platform/platform.h"
#include "report/messages.h"

namespace finvsort::folders {
namespace {

using report::MessageId;

// Creations of the probe, and the pause between two: about two seconds in all.
constexpr int kProbeTries = 100;
constexpr int kProbePauseMilliseconds = 20;

// Creates the probe in the folder, trying again while another run's probe holds the name.
bool CreateProbe(const platform::FolderHandle& handle, platform::OutputFile& probe, int* osError) {
  for (int tries = 1;; ++tries) {
    if (probe.CreateFresh(handle, kProbeFileName, platform::ContentMode::kText, osError)) {
      return true;
    }
    // (A name that went missing under the look is another run's probe removed meanwhile.)
    const bool heldByAnotherRun =
        platform::IsAlreadyExists(*osError) || platform::IsMissing(*osError);
    if (!heldByAnotherRun || tries == kProbeTries) {
      return false;
    }
    platform::SleepMilliseconds(kProbePauseMilliseconds);
  }
}

// The folder text without its trailing separator.
PathBuilder CreationPath(const char* folder) {
  PathBuilder path(folder);
  path.Truncate(path.size() - 1);
  return path;
}

}  // namespace

ResultCode PrepareFolder(report::Reporter& reporter, const char* folder,
                         platform::FolderHandle& handle) {
  int osError = 0;
  const PathBuilder creationPath = CreationPath(folder);
  switch (handle.Open(folder, true, &osError)) {
  case platform::FolderHandle::OpenOutcome::kOpened:
    break;
  case platform::FolderHandle::OpenOutcome::kHeldByFile:
    reporter.ShowText(MessageId::kFolderNameHeldByFile, false);
    reporter.ShowText(MessageId::kFolderCreationFailed, true);
    reporter.ShowName(creationPath.c_str(), true);
    return ResultCode::kFolderUnavailable;
  case platform::FolderHandle::OpenOutcome::kPlacedByOther:
    reporter.ShowText(MessageId::kFolderOfOtherAccount, false);
    reporter.ShowText(MessageId::kFolderCreationFailed, true);
    reporter.ShowName(creationPath.c_str(), true);
    return ResultCode::kFolderUnavailable;
  case platform::FolderHandle::OpenOutcome::kFailed:
    reporter.ShowFailure(osError, false, MessageId::kFolderCreationFailed, creationPath.c_str());
    return ResultCode::kFolderUnavailable;
  }
  PathBuilder probePath(folder);
  (void)probePath.Append(kProbeFileName);
  platform::OutputFile probe;
  if (!CreateProbe(handle, probe, &osError)) {
    reporter.ShowFailure(osError, false, MessageId::kProbeOpenFailed, probePath.c_str());
    return ResultCode::kFolderNotWritable;
  }
  // Whether the close and the deletion succeed is of no interest: the folder took a new file.
  (void)probe.Close(&osError);
  (void)handle.RemoveFile(kProbeFileName, &osError);
  return ResultCode::kOk;
}

}  // namespace finvsort::folders
