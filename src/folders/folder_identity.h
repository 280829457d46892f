// One folder is one folder: after preparation the eight folders are compared by what they are on
// disk, not by how they are spelt. The folder check compares the texts; it cannot see that
// ".\In" is "In", that "In\Arkiv" is a link back to "In", or that two spellings meet on a file
// system that ignores letter case. A source archive folder that is the source folder would have
// every run archive into the source folder and deliver everything again.
#pragma once

#include <array>
#include <cstdint>

#include "config/run_config.h"
#include "core/limits.h"
#include "core/result_code.h"
#include "report/reporter.h"

namespace finvsort::folders {

// Where a folder lies: its file system and its entry on that file system. An entry number of 0
// means the file system cannot tell (some network file systems give every entry 0); such a folder
// is never taken for another.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t fileId = 0;
};

// The index (in config::FolderId order) of the first folder that is the same folder as one before
// it, or -1 when the eight are eight folders.
int FindRepeatedFolder(const std::array<FolderIdentity, kFolderCount>& identities);

// Reads the identity of each prepared folder and refuses two that are one folder. kOk;
// kBadParameter with "Samma mapp ..." and the key of the later folder; kFolderUnavailable when a
// folder's identity cannot be read (it went away after its preparation). Reports every failure.
[[nodiscard]] ResultCode CheckFoldersDistinct(const config::RunConfig& config,
                                              report::Reporter& reporter);

}  // namespace finvsort::folders
