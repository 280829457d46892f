// What the delivery tells the history of each message (where it lies, its invoice values, the
// digest of its file as written, which the journal took) and of the end of each source.
#include "core/message_kind.h"
#include "core/result_code.h"
#include "history/history_facts.h"
#include "history/recorder.h"
#include "split/delivery/group_naming.h"
#include "split/delivery/message_delivery.h"
#include "split/delivery/staging_table.h"
#include "split/invoice_fields.h"
#include "split/path_memo.h"
#include "split/source_reader.h"

namespace finvsort::split {
namespace {

// The invoice values, looked for in invoices alone, through memo with this message's walks.
void NoteFacts(history::Recorder& recorder, SourceReader& source, const MessageSpan& span,
               PathMemo& memo) {
  history::MessageFacts& facts = recorder.BeginMessage(span.kind, span.start, span.length);
  if (span.kind == MessageKind::kFinvoice && span.contentFrom <= span.contentTo) {
    ReadInvoiceFields(source, span.contentFrom, span.contentTo, memo, facts.fields);
    facts.hasFields = true;
  }
}

}  // namespace

PathMemo* Delivery::BeginLookups() {
  if (!Recorder().Records()) {
    return nullptr;
  }
  memo_.Clear();
  return &memo_;
}

void Delivery::NoteMessage(SourceReader& source, const MessageSpan& span) {
  if (Recorder().Records()) {
    NoteFacts(Recorder(), source, span, memo_);
  }
}

ResultCode Delivery::RecordAlreadyWritten(SourceReader& source, const MessageSpan& span,
                                          const char* path, const char* sha256) {
  history::Recorder& recorder = Recorder();
  (void)recorder.BeginMessage(span.kind, span.start, span.length);
  bool has = false;
  const ResultCode result = recorder.HasBegunMessage(has);
  if (result != ResultCode::kOk || has) {
    return result;
  }
  // The run that named it stopped before its group was recorded. No walk of it was made.
  memo_.Clear();
  NoteFacts(recorder, source, span, memo_);
  return recorder.RecordAlreadyWritten(path, sha256);
}

ResultCode Delivery::RecordIncomplete(const MessageSpan& span) {
  history::Recorder& recorder = Recorder();
  (void)recorder.BeginMessage(span.kind, span.start, span.length);
  return recorder.RecordIncomplete();
}

ResultCode Delivery::NoteSourceSplit() {
  history::Recorder& recorder = Recorder();
  // A move of a group's rows or fewer takes less than the copy's flush; a larger one would hold
  // up the commit after it.
  if (recorder.HasRowsAheadOfDisk() && recorder.PendingRows() > kDeliveryGroupSize) {
    if (const ResultCode durable = MakeDurable(); durable != ResultCode::kOk) {
      return durable;
    }
  }
  recorder.StartMovingRows();
  return ResultCode::kOk;
}

history::SourceRecord Delivery::FinishSource(ResultCode result) {
  history::Recorder& recorder = Recorder();
  if (recorder.HasRowsAheadOfDisk() && !recorder.Failed()) {
    // A source that ended early (a failure, a lock lost) may have names that no flush covered:
    // flushed here, their rows are kept; else the history drops them and the journal keeps them.
    (void)naming_.FlushForRows(tables_.Staging());
  }
  return recorder.FinishSource(result);
}

}  // namespace finvsort::split
