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
  kCount
};

// The fixed text, in ISO-8859-1.
const char* MessageText(MessageId id);

// Copy source to destination with its terminator, turning the six Swedish letters from ISO-8859-1
// into code page 850 (ToConsoleChars) or back (ToLogChars). Source and destination may be the same.
void ToConsoleChars(const char* source, char* destination);
void ToLogChars(const char* source, char* destination);

}  // namespace finvsort::report
