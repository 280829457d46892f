// The eight folders of a run, held open from their preparation to the run's end, so that every
// file the run makes in one is made in the folder that was checked (platform_folders.h).
#pragma once

#include "config/run_config.h"
#include "core/limits.h"
#include "platform/platform.h"

namespace finvsort::split {

struct FolderHandles {
  FolderHandles() = default;
  FolderHandles(const FolderHandles&) = delete;
  FolderHandles& operator=(const FolderHandles&) = delete;

  // A folder that was not prepared (as in tests that make their folders themselves) stays closed,
  // and the files made in it go by its text.
  platform::FolderHandle& operator[](config::FolderId folder) {
    return handles[static_cast<int>(folder)];
  }
  const platform::FolderHandle& operator[](config::FolderId folder) const {
    return handles[static_cast<int>(folder)];
  }

  platform::FolderHandle handles[kFolderCount];
};

}  // namespace finvsort::split
