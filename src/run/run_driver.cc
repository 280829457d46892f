// The run driver owns the order of a run. The first step whose result is not kOk ends the work;
// every run then ends the same way: log closed (or a stale one deleted), closing line, key wait.
#include "run/run_driver.h"

#include <cstring>
#include <memory>

#include "folders/folder_check.h"
#include "folders/folder_prepare.h"
#include "folders/name_template.h"
#include "run/messages.h"
#include "run/parameter_file.h"
#include "split/message_delivery.h"
#include "split/source_files.h"

namespace finvsort::run {
namespace {

constexpr char kDefaultParameterFileName[] = "Param.txt";
constexpr int kSourcePathMax = 259;  // the source folder and one pattern or file name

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

void SetIfEmpty(char* field, const char* value) {
  if (field[0] == '\0') {
    std::memcpy(field, value, std::strlen(value) + 1);
  }
}

// Joins the arguments into the parameter file name: one blank between arguments, double quotes
// dropped, at most 260 characters. kParameterFileNameTooLong after reporting once for every
// argument in which a character was refused.
ResultCode BuildParameterFileName(RunSettings& settings, int argc, char** argv) {
  ResultCode result = ResultCode::kOk;
  char* name = settings.ParameterFileName;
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
      if (length + (blankFirst ? 2 : 1) > kParameterFileNameMax) {
        ShowText(settings, MessageId::kParameterFileNameTooLong, false);
        result = ResultCode::kParameterFileNameTooLong;
        break;  // the rest of this argument is dropped
      }
      if (blankFirst) {
        name[length++] = ' ';
      }
      name[length++] = c;
    }
  }
  name[length] = '\0';
  if (length == 0) {
    std::memcpy(name, kDefaultParameterFileName, sizeof kDefaultParameterFileName);
  }
  return result;
}

void FillDefaults(RunSettings& settings) {
  for (const FolderDefault& folderDefault : kFolderDefaults) {
    SetIfEmpty(FolderText(settings, folderDefault.folder), folderDefault.text);
  }
  SetIfEmpty(settings.FinvoiceFileName, kDefaultFinvoiceFileName);
  SetIfEmpty(settings.FinvoiceReceiverInfoFileName, kDefaultFinvoiceReceiverInfoFileName);
  if (settings.SourceFilesCount < 1) {
    settings.SourceFilesCount = 1;
    SetIfEmpty(settings.SourceFiles[0], kDefaultPattern);
  }
}

ResultCode CheckPatternLengths(RunSettings& settings) {
  const std::size_t folderLength =
      static_cast<std::size_t>(FolderLength(settings, FolderId::kSource));
  for (int slot = 0; slot < settings.SourceFilesCount; ++slot) {
    if (folderLength + std::strlen(settings.SourceFiles[slot]) > kSourcePathMax) {
      ShowTextAndName(settings, MessageId::kParameterFaulty, "SourceFiles", false);
      return ResultCode::kBadParameter;
    }
  }
  return ResultCode::kOk;
}

ResultCode CheckAndSplitTemplate(RunSettings& settings, char* text, TemplateParts& parts,
                                 const char* key) {
  ResultCode result = folders::CheckNameTemplate(parts.count, text);
  if (result == ResultCode::kOk) {
    result = folders::SplitNameTemplate(text, parts);
  }
  if (result != ResultCode::kOk) {
    ShowTextAndName(settings, MessageId::kParameterFaulty, key, false);
  }
  return result;
}

ResultCode CheckTemplates(RunSettings& settings) {
  const ResultCode result = CheckAndSplitTemplate(
      settings, settings.FinvoiceFileName, settings.FinvoiceFileNameParts, "FinvoiceFileName");
  if (result != ResultCode::kOk) {
    return result;
  }
  return CheckAndSplitTemplate(settings, settings.FinvoiceReceiverInfoFileName,
                               settings.FinvoiceReceiverInfoFileNameParts,
                               "FinvoiceReceiverInfoFileName");
}

ResultCode PrepareFolders(RunSettings& settings) {
  for (int index = 0; index < kFolderCount; ++index) {
    const ResultCode result =
        folders::PrepareFolder(settings, FolderText(settings, static_cast<FolderId>(index)));
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  return ResultCode::kOk;
}

// Writes one line on the console alone, never in the run log.
void ShowOnConsoleOnly(RunSettings& settings, const char* text) {
  ToConsoleChars(text, settings.WorkBuffer);
  const std::size_t length = std::strlen(settings.WorkBuffer);
  settings.WorkBuffer[length] = '\n';
  platform::WriteConsole(settings.WorkBuffer, length + 1);
}

// Takes the lock of the source folder, so that one run at a time handles it. The lock file lies
// in the source folder; a missing source folder is created for it here (its last level only, as
// the preparation would), a folder made meanwhile by another run counting as made. When neither
// works, the run goes on unlocked and the preparation of the source folder reports why.
// kRunActive when another run holds the lock: reported on the console alone, nothing touched.
ResultCode LockSourceFolder(RunSettings& settings) {
  const std::size_t folderLength =
      static_cast<std::size_t>(FolderLength(settings, FolderId::kSource));
  char* path = settings.ScratchPath;
  std::memcpy(path, settings.SourceFolder, folderLength);
  path[folderLength] = '\0';
  int osError = 0;
  if (folderLength > 1 && platform::StatPath(path, &osError) == platform::PathKind::kMissing) {
    path[folderLength - 1] = '\0';  // without its separator
    (void)platform::MakeFolder(path, &osError);
    path[folderLength - 1] = settings.SourceFolder[folderLength - 1];
  }
  constexpr char kLockName[] = "~finvsort-lock";
  std::memcpy(path + folderLength, kLockName, sizeof kLockName);
  bool busy = false;
  if (!settings.RunLock.Acquire(path, &busy, &osError) && busy) {
    ShowOnConsoleOnly(settings, MessageText(MessageId::kAnotherRunActive));
    path[folderLength] = '\0';
    ShowOnConsoleOnly(settings, path);
    return ResultCode::kRunActive;
  }
  return ResultCode::kOk;
}

ResultCode ProcessPatterns(RunSettings& settings) {
  split::PrepareDelivery(settings);
  for (int slot = 0; slot < settings.SourceFilesCount; ++slot) {
    const ResultCode result = split::ProcessSourcePattern(settings, settings.SourceFiles[slot]);
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  return ResultCode::kOk;
}

// Every step up to the source files; the first result other than kOk ends the work.
ResultCode RunSteps(RunSettings& settings, int argc, char** argv) {
  ResultCode result = BuildParameterFileName(settings, argc, argv);
  if (result != ResultCode::kOk) {
    return result;
  }
  using Step = ResultCode (*)(RunSettings&);
  constexpr Step kSteps[] = {
      ReadParameterFile,
      [](RunSettings& s) {
        FillDefaults(s);
        return ResultCode::kOk;
      },
      folders::ValidateFolders,
      CheckPatternLengths,
      CheckTemplates,
      LockSourceFolder,
      PrepareFolders,
      ProcessPatterns,
  };
  for (Step step : kSteps) {
    result = step(settings);
    if (result != ResultCode::kOk) {
      return result;
    }
  }
  return ResultCode::kOk;
}

void EndRun(RunSettings& settings, ResultCode result) {
  int osError = 0;
  if (settings.LogStream.IsOpen()) {
    (void)settings.LogStream.Close(&osError);
  } else if (settings.LogPath[0] != '\0' && result != ResultCode::kRunActive) {
    // (The log of a run that found another one at work belongs to that other run.)
    // A run that reported nothing once the log path was known leaves no log, not an old one.
    (void)platform::RemoveFile(settings.LogPath, &osError);
  }
  // The closing line goes to the console only, never to the log.
  settings.WorkBuffer[0] = '\n';
  ToConsoleChars(MessageText(MessageId::kRunFinished), settings.WorkBuffer + 1);
  const std::size_t length = std::strlen(settings.WorkBuffer);
  settings.WorkBuffer[length] = '\n';
  platform::WriteConsole(settings.WorkBuffer, length + 1);
  platform::FlushConsole();
  settings.RunLock.Release();
  if (settings.ShowInfo != 0) {
    platform::WaitForKey();
  }
}

}  // namespace

int RunDriver(int argc, char** argv, RunSettings& settings) {
  const ResultCode result = RunSteps(settings, argc, argv);
  EndRun(settings, result);
  return ExitStatus(result);
}

int RunDriver(int argc, char** argv) {
  // About 13 KB of fixed buffers: one allocation for the whole process.
  const auto settings = std::make_unique<RunSettings>();
  return RunDriver(argc, argv, *settings);
}

}  // namespace finvsort::run
