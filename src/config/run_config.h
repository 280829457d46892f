// The settings of a run as the parameter file and the defaults give them: one record, filled and
// checked by the configuration steps and read-only (const) for everything after them.
#pragma once

#include <cstddef>

#include "core/limits.h"
#include "core/path_builder.h"

namespace finvsort::config {

// The eight folders, in the fixed order in which they are validated and prepared.
enum class FolderId : int {
  kSource,
  kSourceArchive,
  kFinvoice,
  kFinvoiceArchive,
  kFinvoiceack,
  kFinvoiceackArchive,
  kFinvoiceReceiverInfo,
  kFinvoiceReceiverInfoArchive,
};

// The element paths of one naming template after the split.
struct TemplateParts {
  int count = 0;                        // 1 to 11 after a successful split
  int starts[kTemplatePartSlots] = {};  // where each path starts in the template buffer
};

struct RunConfig {
  char ParameterFileName[kParameterFileNameMax + 1] = {};

  // The folder texts, normalised by the folder check: each ends in a separator.
  char SourceFolder[kFolderBufferSize] = {};
  char SourceArchiveFolder[kFolderBufferSize] = {};
  char FinvoiceFolder[kFolderBufferSize] = {};
  char FinvoiceArchiveFolder[kFolderBufferSize] = {};
  char FinvoiceackFolder[kFolderBufferSize] = {};
  char FinvoiceackArchiveFolder[kFolderBufferSize] = {};
  char FinvoiceReceiverInfoFolder[kFolderBufferSize] = {};
  char FinvoiceReceiverInfoArchiveFolder[kFolderBufferSize] = {};

  char SourceFiles[kPatternSlots][kPatternSlotSize] = {};  // filled from the first slot
  int SourceFilesCount = 0;                                // filled slots, 0 to 5

  char FinvoiceFileName[kTemplateBufferSize] = {};  // cut into its element paths in place
  TemplateParts FinvoiceFileNameParts;
  char FinvoiceReceiverInfoFileName[kTemplateBufferSize] = {};
  TemplateParts FinvoiceReceiverInfoFileNameParts;

  int FolderLengths[kFolderCount] = {};  // normalised folder text lengths, in FolderId order

  int ShowInfo = -1;                   // -1 not given (acts as YES), 0 NO, 1 YES
  int ChangeIso885915ToIso88591 = -1;  // "Change_ISO-8859-15_to_ISO-8859-1"; as ShowInfo

  char LogPath[kFolderBufferSize] = {};  // empty unless the parameter file gives FinvoiceFolder

  // The delivery history: the database path as given (empty: no history), and whether a message
  // recorded as written before is skipped (as ShowInfo; YES needs HistoryFile).
  char HistoryFile[kFolderBufferSize] = {};
  int SkipResentMessages = -1;

  // The console's bytes as given ("UTF-8" or "CP850", any letter case; empty: as the platform
  // shows them). The reporter takes the encoding from the line that follows the key's.
  char ConsoleEncoding[8] = {};  // a value has five characters
  // What the run tells of itself at its end: the summary lines on the console and in the run log
  // (as ShowInfo; NO when not given), and the paths of its summary in JSON and of its metrics in
  // the Prometheus text format (empty: none).
  int RunSummary = -1;
  char SummaryFile[kFolderBufferSize] = {};
  char MetricsFile[kFolderBufferSize] = {};
};

// The folder buffer of one of the eight folders.
char* FolderText(RunConfig& config, FolderId folder);
const char* FolderText(const RunConfig& config, FolderId folder);

// The parameter key of a folder, as the program spells it ("SourceFolder").
const char* FolderKey(FolderId folder);

inline int& FolderLength(RunConfig& config, FolderId folder) {
  return config.FolderLengths[static_cast<int>(folder)];
}
inline int FolderLength(const RunConfig& config, FolderId folder) {
  return config.FolderLengths[static_cast<int>(folder)];
}

// The folder text of a folder on its own, ready to have names appended.
inline PathBuilder FolderPath(const RunConfig& config, FolderId folder) {
  return PathBuilder(FolderText(config, folder),
                     static_cast<std::size_t>(FolderLength(config, folder)));
}

}  // namespace finvsort::config
