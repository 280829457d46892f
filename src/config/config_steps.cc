// The configuration steps: the defaults of a run, and the checks that need more than one value.
#include "config/config_steps.h"

#include <cstring>

#include "config/name_template.h"
#include "core/limits.h"
#include "report/messages.h"

namespace finvsort::config {
namespace {

// Fills and checks a RunConfig in place, each step taking it as the one before left it. Defaults
// go only into texts that are still empty, so FillDefaults belongs after the parameter file is
// read and before ValidateFolders, which refuses an empty folder. CheckPatternLengths needs the
// folder lengths that ValidateFolders stores, and CheckTemplates needs the default templates in
// place because an empty one is refused.
constexpr char kDefaultParameterFileName[] = "Param.txt";

struct FolderDefault {
  FolderId folder;
  const char* text;
};

// Every folder is relative to the current folder; each archive folder lies inside its folder.
constexpr FolderDefault kFolderDefaults[] = {
    {FolderId::kSource, "Inkommet material"},
    {FolderId::kSourceArchive, "Inkommet material\\Arkiv"},
    {FolderId::kFinvoice, "Fakturor"},
    {FolderId::kFinvoiceArchive, "Fakturor\\Arkiv"},
    {FolderId::kFinvoiceack, "Returinformation om fel"},
    {FolderId::kFinvoiceackArchive, "Returinformation om fel\\Arkiv"},
    {FolderId::kFinvoiceReceiverInfo, "Mottagningsmeddelanden"},
    {FolderId::kFinvoiceReceiverInfoArchive, "Mottagningsmeddelanden\\Arkiv"},
};

constexpr char kDefaultFinvoiceFileName[] =
    "SellerPartyDetails/SellerOrganisationName + InvoiceDetails/InvoiceDate";
constexpr char kDefaultFinvoiceReceiverInfoFileName[] =
    "BuyerPartyDetails/BuyerOrganisationName + InvoiceRecipientDetails/InvoiceRecipientAddress + "
    "InvoiceRecipientDetails/InvoiceRecipientIntermediatorAddress";
constexpr char kDefaultPattern[] = "*.*";

// Copies the terminator too and checks no size, so the field must have room for the whole default.
void SetIfEmpty(char* field, const char* value) {
  if (field[0] == '\0') {
    std::memcpy(field, value, std::strlen(value) + 1);
  }
}

ResultCode CheckAndSplitTemplate(report::Reporter& reporter, char* text, TemplateParts& parts,
                                 const char* key) {
  ResultCode result = CheckNameTemplate(parts.count, text);
  if (result == ResultCode::kOk) {
    // The split writes zeros into the text, so it runs only on a text that passed the check. The
    // default invoice template, for example, gets its first path ended at index 41 and starts
    // recorded at 0 and 44. An empty text passes the check and is refused here, for having no
    // path.
    result = SplitNameTemplate(text, parts);
  }
  if (result != ResultCode::kOk) {
    reporter.ShowTextAndName(report::MessageId::kParameterFaulty, key, false);
  }
  return result;
}

}  // namespace

ResultCode BuildParameterFileName(RunConfig& config, report::Reporter& reporter, int argc,
                                  char** argv) {
  ResultCode result = ResultCode::kOk;
  char* name = config.ParameterFileName;
  std::size_t length = 0;
  for (int argument = 1; argument < argc; ++argument) {
    const char* text = argv[argument];
    if (text == nullptr) {
      continue;
    }
    for (std::size_t i = 0; text[i] != '\0'; ++i) {
      const char c = text[i];
      if (c == '"') {
        continue;
      }
      // The blank joins arguments; it goes before the first character of every argument after
      // the first, even when nothing came before it.
      const bool blankFirst = i == 0 && argument > 1;
      // The blank and the character after it are counted together, so a name never ends in a
      // joining blank that had no room for its character. With 259 characters stored, the first
      // character of a second argument would need 261 and is refused.
      if (length + (blankFirst ? 2 : 1) > kParameterFileNameMax) {
        reporter.ShowText(report::MessageId::kParameterFileNameTooLong, false);
        result = ResultCode::kParameterFileNameTooLong;
        break;  // the rest of this argument is dropped
      }
      if (blankFirst) {
        name[length++] = ' ';
      }
      name[length++] = c;
    }
  }
  // Also reached after a refusal, so the name is terminated whatever the result; at full length
  // the terminator takes one byte beyond the maximum.
  name[length] = '\0';
  if (length == 0) {
    std::memcpy(name, kDefaultParameterFileName, sizeof kDefaultParameterFileName);
  }
  return result;
}

ResultCode FillDefaults(RunConfig& config, report::Reporter& /*reporter*/) {
  for (const FolderDefault& folderDefault : kFolderDefaults) {
    SetIfEmpty(FolderText(config, folderDefault.folder), folderDefault.text);
  }
  SetIfEmpty(config.FinvoiceFileName, kDefaultFinvoiceFileName);
  SetIfEmpty(config.FinvoiceReceiverInfoFileName, kDefaultFinvoiceReceiverInfoFileName);
  // The default pattern is used only when no pattern was given; it is never added to given ones.
  if (config.SourceFilesCount < 1) {
    config.SourceFilesCount = 1;
    SetIfEmpty(config.SourceFiles[0], kDefaultPattern);
  }
  return ResultCode::kOk;
}

ResultCode CheckPatternLengths(RunConfig& config, report::Reporter& reporter) {
  // This length includes the closing separator. A source folder of 240 bytes leaves room for a
  // pattern of 19; one of 20 is refused.
  const std::size_t folderLength =
      static_cast<std::size_t>(FolderLength(config, FolderId::kSource));
  for (int slot = 0; slot < config.SourceFilesCount; ++slot) {
    if (folderLength + std::strlen(config.SourceFiles[slot]) > kSourcePathMax) {
      reporter.ShowTextAndName(report::MessageId::kParameterFaulty, "SourceFiles", false);
      return ResultCode::kBadParameter;
    }
  }
  return ResultCode::kOk;
}

ResultCode CheckTemplates(RunConfig& config, report::Reporter& reporter) {
  // Call this once per configuration: a template already cut reads as its first path alone, so a
  // second call would record one part.
  const ResultCode result = CheckAndSplitTemplate(reporter, config.FinvoiceFileName,
                                                  config.FinvoiceFileNameParts, "FinvoiceFileName");
  if (result != ResultCode::kOk) {
    return result;
  }
  return CheckAndSplitTemplate(reporter, config.FinvoiceReceiverInfoFileName,
                               config.FinvoiceReceiverInfoFileNameParts,
                               "FinvoiceReceiverInfoFileName");
}

ResultCode CheckHistoryKeys(RunConfig& config, report::Reporter& reporter) {
  // A switch that was never given holds -1 and passes here just as NO does.
  if (config.SkipResentMessages == 1 && config.HistoryFile[0] == '\0') {
    reporter.ShowTextAndName(report::MessageId::kParameterFaulty, "SkipResentMessages", false);
    return ResultCode::kBadParameter;
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::config
