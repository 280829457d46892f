// The Swedish message texts of the tool and the two letter conversions between the run log's
// ISO-8859-1 and the console's code page 850. The lines themselves go out through the Reporter.
#pragma once

namespace finvsort::report {

// Keep in step with kMessageTexts in messages.cc.
enum class MessageId : int {
  kRunFinished,               // closing line of every run, console only
  kParameterFileNameTooLong,  //
  kFileOpenFailed,            // a source, archive or message file cannot be opened or created
  kFileCloseFailed,           //
  kProbeOpenFailed,           // the write test file cannot be created
  kFolderCreationFailed,      //
  kParameterFaulty,           // ends in a blank; the key follows
  kTooManyParameters,         // ends in a blank; the key follows
  kSameFolderTwice,           // ends in a blank; the key follows
  kFolderNameHeldByFile,      //
  kSourceFaultyAtPosition,    // ends in a blank; the position counted from 1 follows
  kNoUniqueName,              //
  kFileReadFailed,            //
  kFileWriteFailed,           //
  kProcessing,                // "Behandlas "; the source path follows
  kArchiving,                 // "Arkiveras "; the archive path follows
  kWriting,                   // "Skrivs "; the message file path follows
  kNoMessagesFirstLine,       //
  kNoMessagesSecondLine,      //
  kSourceChanged,             // the source file changed while it was handled and is kept
  kSourceBeingWritten,        // another process still writes the source file; left for a later run
  kMessageIncomplete,         // in place of "Skrivs ": a message without its end tag
  kNameUnrepresentable,       // ends in a blank; the source path follows, as the console shows it
  kAnotherRunActive,          // another run holds the source folder's lock; the folder follows
  kAlreadyWritten,            // "Redan skriven "; a message delivered by an earlier run follows
  kAlreadyArchived,           // "Redan arkiverad "; an archive copy finished earlier follows
  kJournalOfOtherFile,        // a journal whose source identity no longer matches is discarded
  kSourceNotRemoved,          // an archived source cannot be removed; its path follows
  kFolderIdentityFailed,   // the identity of a prepared folder cannot be read; the folder follows
  kLockNameTaken,          // no regular file stands at the lock's name; the lock path follows
  kLockOfOtherAccount,     // the lock file belongs to another account; the lock path follows
  kLockOpenFailed,         // after the error text: the lock file cannot be opened or locked
  kLockLost,               // the lock file went or was replaced during the run; its path follows
  kSourceIsForeignLink,    // the source entry is another account's link; it is left alone
  kFolderOfOtherAccount,   // a folder is another account's, which may have put it in place
  kSourceHasMoreNames,     // the source file has a second name (a hard link); it is left alone
  kJournalNotWritten,      // the source's journal cannot be made or written; the file stays
  kJournalOfOtherAccount,  // the journal at the source's journal name is another account's
  kJournalOutOfDate,       // no longer shown: a changed message alone is written anew (below)
  kMessageChanged,         // a journal line's message has other bytes now and is written anew
  kHistoryOpenFailed,      // after the error text; the history file follows
  kHistoryWriteFailed,     // after the error text; the history file follows
  kHistoryTooNew,          // the history's schema is newer than the program's; the file follows
  kMessageResent,       // in place of "Skrivs ": ends in a blank; the earlier file and date follow
  kClaimHeldElsewhere,  // another run sharing the history delivers the message for too long
  kNoHistoryFile,       // --history without HistoryFile in the parameter file
  kNoHistoryYet,        // --history before any run made the history; the file follows
  kHistoryReadFailed,   // after the error text; the history file follows
  kHistoryCsvHeader,    // the export's column names, separated by semicolons
  kOutcomeWritten,      // the export's outcome of a message written by the run
  kOutcomeAlreadyWritten,  // ... written by an earlier run and recorded by a later one
  kOutcomeIncomplete,      // ... without its end tag, not written
  kOutcomeResent,          // ... delivered before and not written again
  kHistoryInUse,           // another run holds the history at the open; this run waits
  kExportWordUnknown,      // ends in a blank; a word of --history that is no option follows
  kExportValueMissing,     // ends in a blank; the option of --history without its value follows
  kExportOptionTwice,      // ends in a blank; the option of --history given twice follows
  kExportDateFaulty,       // ends in a blank; the faulty date of --since or --until follows
  kExportRunFaulty,        // ends in a blank; the faulty run number of --run follows
  kWorkbookWriteFailed,    // after the error text, if any; the workbook's file follows
  kSummaryTitle,           // the first line of the run's summary (RunSummary = YES)
  kSummarySources,         // ends in a blank; the count of source files handled follows
  kSummaryArchived,        // ", arkiverade: ", before the count of those archived
  kSummaryLeft,            // ", kvar: ", before the count of those left in the source folder
  kSummaryLeftFile,        // ends in a blank; a left file's path follows, its reason below
  kSummaryMoreLeft,        // ends in a blank; the count of left files beyond those named follows
  kSummaryWritten,         // after the kind: ": skrivna ", before its count
  kSummaryAlreadyWritten,  // ", redan skrivna ", before the count
  kSummaryResent,          // ", levererade tidigare ", before the count
  kSummaryIncomplete,      // ", utan sluttagg ", before the count
  kSummaryFault,           // ends in a blank; the result code, its count and its words follow
  kSummaryFaultCount,      // ", antal ", between a fault's code and its count
  kSummaryExitStatus,      // ends in a blank; the exit status and its words follow
  kSummaryNoMessages,      // a left file's reason: it holds no message
  kResultOk,               // the words of each result code, for the summary
  kResultBadParameter,     //
  kResultNoFolder,         //
  kResultReadOnlyFolder,   //
  kResultCannotOpen,       //
  kResultIoFailed,         //
  kResultZeroByte,         //
  kResultNoFreeName,       //
  kResultNotRemoved,       //
  kResultLockUnusable,     //
  kResultUnknown,          // a code without words of its own
  kSummaryFileNotWritten,  // after the error text: a summary or metrics file; the path follows
  kRunStopped,             // a request to stop came (a signal, Ctrl-C); the run ends before its
                           // next name or removal
  kResultUnknownOption,    // the words of result 2 and 13, for the summary
  kResultStopped,          //
  kCount
};

// The fixed text, in ISO-8859-1.
const char* MessageText(MessageId id);

// Copy source to destination with its terminator, turning the six Swedish letters from ISO-8859-1
// into code page 850 (ToConsoleChars) or back (ToLogChars). Source and destination may be the same.
void ToConsoleChars(const char* source, char* destination);
void ToLogChars(const char* source, char* destination);

}  // namespace finvsort::report
