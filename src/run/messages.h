// The one way the tool tells its user anything: the Swedish message texts, the line shapes on the
// console and in the run log, and the two letter conversions.
#pragma once

#include "run/run_settings.h"

namespace finvsort::run {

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
  kAnotherRunActive,          // another run holds the source folder's lock; the folder follows
  kAlreadyWritten,            // "Redan skriven "; a message delivered by an earlier run follows
  kAlreadyArchived,           // "Redan arkiverad "; an archive copy finished earlier follows
  kJournalOfOtherFile,        // a journal whose source identity no longer matches is discarded
  kSourceNotRemoved,          // an archived source cannot be removed; its path follows
  kCount
};

// The fixed text, in ISO-8859-1.
const char* MessageText(MessageId id);

// Writes one message on the console and, once the run log is open, in the log; opens the log first
// when its path is known and it is not open yet. Text and name may each be null. Indented lines
// start with three blanks; with nameOnOwnLine a present text and name go on two lines.
void ShowMessage(RunSettings& settings, const char* text, const char* name, bool indented,
                 bool nameOnOwnLine);

// The usual shapes of ShowMessage.
void ShowText(RunSettings& settings, MessageId id, bool indented);
void ShowTextAndName(RunSettings& settings, MessageId id, const char* name, bool indented);
void ShowName(RunSettings& settings, const char* name, bool indented);
// The runtime's standard English text for a failed call's error number, as a line of its own.
void ShowErrorText(RunSettings& settings, int osError, bool indented);

// Copy source to destination with its terminator, turning the six Swedish letters from ISO-8859-1
// into code page 850 (ToConsoleChars) or back (ToLogChars). Source and destination may be the same.
void ToConsoleChars(const char* source, char* destination);
void ToLogChars(const char* source, char* destination);

}  // namespace finvsort::run
