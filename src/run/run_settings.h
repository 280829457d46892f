// The one record of a run's settings and shared state, and the result codes of every operation.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace finvsort::split {
class SourceJournal;
}

namespace finvsort::run {

// The integer codes by which every step tells success or the kind of failure; the first code other
// than kOk ends the run and becomes the process exit status. The code 2 is not used.
enum class ResultCode : int {
  kOk = 0,
  kParameterFileNameTooLong = 1,  // the command line names a parameter file of over 260 characters
  kBadParameter = 3,              // a faulty, repeated, clashing or too long parameter or path
  kFolderUnavailable = 4,         // a folder cannot be created, or a file holds its name
  kFolderNotWritable = 5,         // no file can be created in a folder
  kCannotOpen = 6,                // a source, archive or message file cannot be opened or created
  kIoFailed = 7,                  // positioning, reading, writing or closing a file failed
  kZeroByte = 8,                  // a source file holds a byte of value 0
  kNoFreeName = 9,                // no free name is left for an archive or message file
  kRunActive = 10,                // another run holds the source folder's lock; nothing was touched
  kSourceNotRemoved = 11,         // a source file was archived but cannot be removed
};

inline int ExitStatus(ResultCode code) {
  return static_cast<int>(code);
}

using Position = platform::FilePosition;  // 64-bit, so that files of 2 GiB and more split right

inline constexpr std::size_t kParameterFileNameMax = 260;  // characters, without terminator
inline constexpr std::size_t kFolderBufferSize = 272;  // a folder text and a path built behind it
inline constexpr int kFolderMax = 240;  // a normalised folder text, separator included
inline constexpr int kPatternSlots = 5;
inline constexpr std::size_t kPatternSlotSize = 270;
inline constexpr std::size_t kTemplateBufferSize =
    512;  // a template value is at most 500 characters
inline constexpr int kTemplatePartSlots =
    16;  // room in the table; a template holds at most 11 paths
inline constexpr std::size_t kScratchPathSize = 288;
inline constexpr std::size_t kWorkBufferSize =
    2009;  // a parameter line piece, a message, a copy chunk
inline constexpr int kFolderCount = 8;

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

// The last message file name made in one output folder, so that a run of many messages with the
// same name part goes on from its number instead of asking about every lower number again.
struct MessageNameMemo {
  char path[kFolderBufferSize] = {};  // folder and name part, without number and extension
  int number = -1;                    // the number chosen for it (0 for the plain name)
};

// Calls that tests place between the steps of a source file's handling; the program sets none.
struct TestHooks {
  void* context = nullptr;
  // Called after a source file was split and archived and before it is removed.
  void (*beforeSourceRemoval)(void* context, const char* sourcePath) = nullptr;
  // Makes the splitter scan every root search anew instead of answering it from an earlier one.
  bool forgetRootSearches = false;
};

struct RunSettings {
  char ParameterFileName[kParameterFileNameMax + 1] = {};

  // The folder texts; paths in a folder are built in place behind its normalised text.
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
  platform::OutputFile LogStream;        // the open run log, or closed

  MessageNameMemo LastMessageNames[3];  // for the invoice, feedback and receiver info folders

  char ScratchPath[kScratchPathSize] = {};  // probe paths and candidate archive names
  char WorkBuffer[kWorkBufferSize] = {};    // does not survive a call of ShowMessage

  platform::FolderLock RunLock;  // held from before the folders are prepared to the run's end
  split::SourceJournal* Journal = nullptr;  // the journal of the source file being split, or null
  // Set while message files wait for their names; ShowMessage calls it before any line.
  void (*beforeReport)(RunSettings& settings) = nullptr;

  TestHooks testHooks;
};

// The folder buffer of one of the eight folders.
char* FolderText(RunSettings& settings, FolderId folder);

// The parameter key of a folder, as the program spells it ("SourceFolder").
const char* FolderKey(FolderId folder);

inline int& FolderLength(RunSettings& settings, FolderId folder) {
  return settings.FolderLengths[static_cast<int>(folder)];
}

}  // namespace finvsort::run
