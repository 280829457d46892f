// Access to the eight folders of the run configuration by their place in the fixed order.
#include "config/run_config.h"

namespace finvsort::config {

namespace {

// One switch for both constness of the record: Config is RunConfig or const RunConfig.
template <class Config>
auto* FolderBuffer(Config& config, FolderId folder) {
  // The array returned decays to a pointer into the record itself, char* or const char* depending
  // on the record's constness. Every return must give the same pointer type, or the deduction of
  // auto* fails to compile.
  switch (folder) {
  case FolderId::kSource:
    return config.SourceFolder;
  case FolderId::kSourceArchive:
    return config.SourceArchiveFolder;
  case FolderId::kFinvoice:
    return config.FinvoiceFolder;
  case FolderId::kFinvoiceArchive:
    return config.FinvoiceArchiveFolder;
  case FolderId::kFinvoiceack:
    return config.FinvoiceackFolder;
  case FolderId::kFinvoiceackArchive:
    return config.FinvoiceackArchiveFolder;
  case FolderId::kFinvoiceReceiverInfo:
    return config.FinvoiceReceiverInfoFolder;
  case FolderId::kFinvoiceReceiverInfoArchive:
    return config.FinvoiceReceiverInfoArchiveFolder;
  }
  // Reached only by a value outside the eight enumerators, which gets the source folder instead of
  // a null pointer.
  return config.SourceFolder;
}

}  // namespace

// SetIfEmpty and NormalizeFolder write through this pointer, so their changes land directly in the
// configuration.
char* FolderText(RunConfig& config, FolderId folder) {
  return FolderBuffer(config, folder);
}

const char* FolderText(const RunConfig& config, FolderId folder) {
  return FolderBuffer(config, folder);
}

// ValidateFolders puts these names in its reports, so they must stay spelled like the keys in
// kKeyRules for a user to find the faulty line.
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
  return "";
}

}  // namespace finvsort::config
