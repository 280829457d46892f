// Access to the eight folders of the run settings by their place in the fixed order.
#include "run/run_settings.h"

namespace finvsort::run {

// Two switches map a FolderId to its folder: one to the buffer inside the settings record, the
// other to the parameter key. The buffer is no copy, so writing through the pointer changes the
// run's settings, and it lives only as long as they do.
char* FolderText(RunSettings& settings, FolderId folder) {
  switch (folder) {
  case FolderId::kSource:
    return settings.SourceFolder;
  case FolderId::kSourceArchive:
    return settings.SourceArchiveFolder;
  case FolderId::kFinvoice:
    return settings.FinvoiceFolder;
  case FolderId::kFinvoiceArchive:
    return settings.FinvoiceArchiveFolder;
  case FolderId::kFinvoiceack:
    return settings.FinvoiceackFolder;
  case FolderId::kFinvoiceackArchive:
    return settings.FinvoiceackArchiveFolder;
  case FolderId::kFinvoiceReceiverInfo:
    return settings.FinvoiceReceiverInfoFolder;
  case FolderId::kFinvoiceReceiverInfoArchive:
    return settings.FinvoiceReceiverInfoArchiveFolder;
  }
  // Reached only by a value outside the enumerators, such as 8 cast to FolderId; the result is
  // thus never null.
  return settings.SourceFolder;
}

// The keys are string literals, so the pointer stays valid for the whole run and must not be
// freed.
const char* FolderKey(FolderId folder) {
  switch (folder) {
  case FolderId::kSource:
    return "SourceFolder";
  case FolderId::kSourceArchive:
    return "SourceArchiveFolder";
  case FolderId::kFinvoice:
    return "FinvoiceFolder";
  case FolderId::kFinvoiceArchive:
    return "FinvoiceArchiveFolder";
  case FolderId::kFinvoiceack:
    return "FinvoiceackFolder";
  case FolderId::kFinvoiceackArchive:
    return "FinvoiceackArchiveFolder";
  case FolderId::kFinvoiceReceiverInfo:
    return "FinvoiceReceiverInfoFolder";
  case FolderId::kFinvoiceReceiverInfoArchive:
    return "FinvoiceReceiverInfoArchiveFolder";
  }
  // An out-of-range value gives empty text instead of null, so callers can print or compare it
  // without a check.
  return "";
}

}  // namespace finvsort::run
