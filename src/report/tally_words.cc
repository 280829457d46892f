// The fixed words of the summary, one table or switch per kind of word.
#include "report/tally_words.h"

namespace finvsort::report {

// Two codes share their text with the report lines, so a change to either message also changes the
// summary. The switch has no default, which lets a compiler warn when a new code lacks its case.
MessageId ResultWords(ResultCode code) {
  switch (code) {
  case ResultCode::kOk:
    return MessageId::kResultOk;
  case ResultCode::kParameterFileNameTooLong:
    return MessageId::kParameterFileNameTooLong;
  case ResultCode::kBadParameter:
    return MessageId::kResultBadParameter;
  case ResultCode::kFolderUnavailable:
    return MessageId::kResultNoFolder;
  case ResultCode::kFolderNotWritable:
    return MessageId::kResultReadOnlyFolder;
  case ResultCode::kCannotOpen:
    return MessageId::kResultCannotOpen;
  case ResultCode::kIoFailed:
    return MessageId::kResultIoFailed;
  case ResultCode::kZeroByte:
    return MessageId::kResultZeroByte;
  case ResultCode::kNoFreeName:
    return MessageId::kResultNoFreeName;
  case ResultCode::kRunActive:
    return MessageId::kAnotherRunActive;
  case ResultCode::kSourceNotRemoved:
    return MessageId::kResultNotRemoved;
  case ResultCode::kLockUnusable:
    return MessageId::kResultLockUnusable;
  case ResultCode::kUnknownOption:
    return MessageId::kResultUnknownOption;
  case ResultCode::kStopped:
    return MessageId::kResultStopped;
  }
  // Reached by a value that matches no enumerator, such as one cast from a number.
  return MessageId::kResultUnknown;
}

// kCount stands for no text, as in Reporter::ShowFailure, so a caller must test for it before
// looking the message up.
MessageId LeftReasonText(LeftReason reason) {
  switch (reason) {
  case LeftReason::kFault:
    return MessageId::kCount;
  case LeftReason::kBeingWritten:
    return MessageId::kSourceBeingWritten;
  case LeftReason::kForeignLink:
    return MessageId::kSourceIsForeignLink;
  case LeftReason::kMoreNames:
    return MessageId::kSourceHasMoreNames;
  case LeftReason::kNoMessages:
    return MessageId::kSummaryNoMessages;
  case LeftReason::kChanged:
    return MessageId::kSourceChanged;
  case LeftReason::kNameUnrepresentable:
    return MessageId::kNameUnrepresentable;
  }
  return MessageId::kCount;
}

// The keys are written out apart from the enumerator names (kMoreNames gives "hard_link"), so
// renaming an enumerator leaves them as they are. A value outside the enum gives the same key as
// kFault.
const char* LeftReasonKey(LeftReason reason) {
  switch (reason) {
  case LeftReason::kFault:
    return "fault";
  case LeftReason::kBeingWritten:
    return "being_written";
  case LeftReason::kForeignLink:
    return "foreign_link";
  case LeftReason::kMoreNames:
    return "hard_link";
  case LeftReason::kNoMessages:
    return "no_messages";
  case LeftReason::kChanged:
    return "changed";
  case LeftReason::kNameUnrepresentable:
    return "name_unrepresentable";
  }
  return "fault";
}

const char* OutcomeKey(MessageOutcome outcome) {
  // The order must follow MessageOutcome: kResent is 2 and picks "resent". Raising
  // kMessageOutcomeCount without adding a key here would leave a null pointer at the end.
  constexpr const char* kKeys[kMessageOutcomeCount] = {"written", "already_written", "resent",
                                                       "incomplete"};
  // The index is not checked. The pointer stays valid after the return, because it points to a
  // string literal and not into the local table.
  return kKeys[static_cast<int>(outcome)];
}

const char* KindName(MessageKind kind) {
  // The order must follow KindIndex, which also picks the row of the message counts in RunTally.
  constexpr const char* kNames[kMessageKindCount] = {"Finvoice", "Finvoiceack",
                                                     "FinvoiceReceiverInfo"};
  return kNames[KindIndex(kind)];
}

}  // namespace finvsort::report
