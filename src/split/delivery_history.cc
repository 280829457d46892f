// The delivery's side of the history: what it knows of each message (where it lies, its invoice
// values, the digest of its file as written, which the journal took) goes to the history, and
// with the resend guard a message whose bytes were delivered before is dropped instead of named.
#include <cstring>

#include "history/utf8_text.h"
#include "split/invoice_fields.h"
#include "split/message_delivery.h"

namespace finvsort::split {
namespace {

// The invoice values, looked for in invoices alone, through memo with this message's walks.
void NoteFacts(history::History& history, SourceReader& source, const MessageSpan& span,
               PathMemo& memo) {
  history::MessageFacts& facts = history.BeginMessage(span.kind, span.start, span.length);
  if (span.kind == MessageKind::kFinvoice && span.contentFrom <= span.contentTo) {
    ReadInvoiceFields(source, span.contentFrom, span.contentTo, memo, facts.fields);
    facts.hasFields = true;
  }
}

}  // namespace

void Delivery::NoteMessage(SourceReader& source, const MessageSpan& span) {
  if (history_ != nullptr) {
    NoteFacts(*history_, source, span, memo_);
  }
}

ResultCode Delivery::RecordAlreadyWritten(SourceReader& source, const MessageSpan& span,
                                          const char* path, const char* sha256) {
  if (history_ == nullptr) {
    return ResultCode::kOk;
  }
  (void)history_->BeginMessage(span.kind, span.start, span.length);
  bool has = false;
  ResultCode result = history_->HasBegunMessage(has);
  if (result != ResultCode::kOk || has) {
    return result;
  }
  // The run that named it stopped before its group was recorded. No walk of it was made.
  memo_.Clear();
  NoteFacts(*history_, source, span, memo_);
  return history_->RecordAlreadyWritten(path, sha256);
}

ResultCode Delivery::RecordIncomplete(const MessageSpan& span) {
  if (history_ == nullptr) {
    return ResultCode::kOk;
  }
  (void)history_->BeginMessage(span.kind, span.start, span.length);
  return history_->RecordIncomplete();
}

ResultCode Delivery::SkipIfResent(StagedMessage& message, int slot, bool& skipped) {
  skipped = false;
  if (history_ == nullptr || !history_->SkipsResent()) {
    return ResultCode::kOk;
  }
  history::EarlierMessage earlier;
  bool found = false;
  const ResultCode result = history_->FindEarlier(slot, earlier, found);
  if (result != ResultCode::kOk || !found) {
    return result;
  }
  message.file.Discard();
  // In the place of its "Skrivs " line: the earlier file, spelt as the tool spelt it then, and
  // the day it was written.
  char shown[sizeof earlier.path + 16];
  history::FromUtf8ToLatin9(earlier.path, shown, sizeof earlier.path);
  const std::size_t length = std::strlen(shown);
  shown[length] = ' ';
  constexpr std::size_t kDateLength = 10;  // "2026-12-24" of the ISO 8601 time
  std::memcpy(shown + length + 1, earlier.recorded, kDateLength);
  shown[length + 1 + kDateLength] = '\0';
  reporter_.ShowTextAndName(report::MessageId::kMessageResent, shown, true);
  skipped = true;
  // Settled as a named one is: a source whose messages were all delivered before is archived.
  ++named_;
  return history_->RecordResent(slot, earlier);
}

}  // namespace finvsort::split
