// The identity of a folder is asked of the folder itself ("In\." rather than "In\"), so that a
// link to a folder counts as the folder it leads to, as every later open through it does.
#include "folders/folder_identity.h"

#include "core/path_builder.h"
#include "platform/platform_delivery.h"
#include "report/messages.h"

namespace finvsort::folders {
namespace {

// The folder as the preparation reports it: without its trailing separator, unless that is all.
PathBuilder ReportedFolder(const char* folder) {
  PathBuilder path(folder);
  if (path.size() > 1) {
    path.Truncate(path.size() - 1);
  }
  return path;
}

bool SameFolder(const FolderIdentity& first, const FolderIdentity& second) {
  return first.fileId != 0 && first.device == second.device && first.fileId == second.fileId;
}

}  // namespace

int FindRepeatedFolder(const std::array<FolderIdentity, kFolderCount>& identities) {
  for (int later = 1; later < kFolderCount; ++later) {
    for (int earlier = 0; earlier < later; ++earlier) {
      if (SameFolder(identities[later], identities[earlier])) {
        return later;
      }
    }
  }
  return -1;
}

ResultCode CheckFoldersDistinct(const config::RunConfig& config, report::Reporter& reporter) {
  std::array<FolderIdentity, kFolderCount> identities{};
  for (int index = 0; index < kFolderCount; ++index) {
    const char* folder = config::FolderText(config, static_cast<config::FolderId>(index));
    PathBuilder folderItself(folder);
    (void)folderItself.Append(".");
    platform::FileIdentity identity;
    int osError = 0;
    if (!platform::IdentityOfPath(folderItself.c_str(), &identity, &osError)) {
      reporter.ShowFailure(osError, false, report::MessageId::kFolderIdentityFailed,
                           ReportedFolder(folder).c_str());
      return ResultCode::kFolderUnavailable;
    }
    identities[index] = FolderIdentity{identity.device, identity.fileId};
  }
  const int repeated = FindRepeatedFolder(identities);
  if (repeated >= 0) {
    reporter.ShowTextAndName(report::MessageId::kSameFolderTwice,
                             config::FolderKey(static_cast<config::FolderId>(repeated)), false);
    return ResultCode::kBadParameter;
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::folders
