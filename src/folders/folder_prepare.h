// Folder preparation: each folder made to exist and proved writable before any source file is read.
#pragma once

#include "core/result_code.h"
#include "platform/platform_folders.h"
#include "report/reporter.h"

namespace finvsort::folders {

// The name of the probe file created and deleted in every folder.
inline constexpr char kProbeFileName[] = "_T_E_S_T._X_";

// Creates the folder (a normalised folder text) when it is missing (the last level only), opens it
// into handle for the run and proves that a file can be created in it. The folder is reached only
// through links of the run's own account or of root (platform_folders.h). kOk;
// kFolderUnavailable when it cannot be created or opened, a file holds its name, another
// account's link stands on its path or another account may have put the folder itself in place;
// kFolderNotWritable when the probe file cannot be created.
// Reports every failure itself.
[[nodiscard]] ResultCode PrepareFolder(report::Reporter& reporter, const char* folder,
                                       platform::FolderHandle& handle);

}  // namespace finvsort::folders
