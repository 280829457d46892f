// The result codes by which every step tells success or the kind of failure: a word that every
// layer speaks, the platform included.
#pragma once

namespace finvsort {

// The first code other than kOk ends the run and becomes the process exit status.
enum class ResultCode : int {
  kOk = 0,
  kParameterFileNameTooLong = 1,  // the command line names a parameter file of over 260 characters
  kUnknownOption = 2,             // the first word looks like an option, is none and names no
                                  // file: no run, nothing touched
  kBadParameter = 3,              // a faulty, repeated, clashing or too long parameter or path
  kFolderUnavailable = 4,         // a folder cannot be created, or a file holds its name
  kFolderNotWritable = 5,         // no file can be created in a folder
  kCannotOpen = 6,                // a source, archive or message file cannot be opened or created
  kIoFailed = 7,                  // positioning, reading, writing or closing a file failed
  kZeroByte = 8,                  // a source file holds a byte of value 0
  kNoFreeName = 9,                // no free name is left for an archive or message file
  kRunActive = 10,                // another run holds the source folder's lock; nothing was touched
  kSourceNotRemoved = 11,         // a source file was archived but cannot be removed
  kLockUnusable = 12,             // the lock cannot be taken on a file of the run's own, or was
                                  // lost during the run: something needs a person, not a wait
  kStopped = 13,                  // a request to stop (SIGTERM, SIGINT, Ctrl-C) ended the run
                                  // before its next name or removal
};

inline int ExitStatus(ResultCode code) {
  return static_cast<int>(code);
}

}  // namespace finvsort
