// The names by which the history stores outcomes and kinds: short English words, so that the
// queries of the README read the same everywhere; the CSV export shows them in Swedish.
#include "history/history_facts.h"

namespace finvsort::history {

const char* SourceOutcomeName(SourceOutcome outcome) {
  switch (outcome) {
  case SourceOutcome::kHandling:
    return "handling";
  case SourceOutcome::kArchived:
    return "archived";
  case SourceOutcome::kNoMessages:
    return "no_messages";
  case SourceOutcome::kChanged:
    return "changed";
  case SourceOutcome::kInUse:
    return "in_use";
  case SourceOutcome::kNotRemoved:
    return "not_removed";
  case SourceOutcome::kFault:
    return "fault";
  }
  return "fault";
}

const char* MessageOutcomeName(MessageOutcome outcome) {
  switch (outcome) {
  case MessageOutcome::kWritten:
    return "written";
  case MessageOutcome::kAlreadyWritten:
    return "already_written";
  case MessageOutcome::kIncomplete:
    return "incomplete";
  case MessageOutcome::kResent:
    return "resent";
  }
  return "written";
}

const char* KindName(MessageKind kind) {
  switch (kind) {
  case MessageKind::kFinvoice:
    return "Finvoice";
  case MessageKind::kFinvoiceack:
    return "Finvoiceack";
  case MessageKind::kFinvoiceReceiverInfo:
    return "FinvoiceReceiverInfo";
  }
  return "Finvoice";
}

}  // namespace finvsort::history
