// The words in which a summary tells the counts of a RunTally: the Swedish text of each result
// code and of each reason a source file stays, and the fixed English keys that the summary and
// metrics files give for them.
#pragma once

#include "core/message_kind.h"
#include "core/result_code.h"
#include "report/messages.h"
#include "report/run_tally.h"

namespace finvsort::report {

// The Swedish words of a result code, also of one the tool does not have.
MessageId ResultWords(ResultCode code);
// The Swedish text of a left file's reason; kCount for kFault, whose code has the words.
MessageId LeftReasonText(LeftReason reason);
// "fault", "being_written", ...
const char* LeftReasonKey(LeftReason reason);
// "written", "already_written", "resent", "incomplete".
const char* OutcomeKey(MessageOutcome outcome);
// The root name of the kind: "Finvoice", "Finvoiceack", "FinvoiceReceiverInfo".
const char* KindName(MessageKind kind);

}  // namespace finvsort::report
