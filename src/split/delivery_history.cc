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

ResultCode Delivery::NoteSourceSplit() {
  if (history_ == nullptr) {
    return ResultCode::kOk;
  }
  // A move of a group's rows or fewer takes less than the copy's flush; a larger one would hold
  // up the commit after it.
  if (history_->HasRowsAheadOfDisk() && history_->PendingRows() > kDeliveryGroupSize) {
    if (const ResultCode durable = MakeDurable(); durable != ResultCode::kOk) {
      return durable;
    }
  }
  history_->StartMovingRows();
  return ResultCode::kOk;
}

ResultCode Delivery::FinishSource(ResultCode result) {
  if (history_ == nullptr) {
    return result;
  }
  if (history_->HasRowsAheadOfDisk() && !history_->Failed()) {
    // A source that ended early (a failure, a lock lost) may have names that no flush covered:
    // flushed here, their rows are kept; else the history drops them and the journal keeps them.
    int osError = 0;
    if (dirtyFolders_ == 0 || SyncFolders(groups_[staging_], dirtyFolders_, &osError)) {
      dirtyFolders_ = 0;
      history_->NoteNamesDurable();
    }
  }
  return history_->FinishSource(result);
}

ResultCode Delivery::RecordIncomplete(const MessageSpan& span) {
  if (history_ == nullptr) {
    return ResultCode::kOk;
  }
  (void)history_->BeginMessage(span.kind, span.start, span.length);
  return history_->RecordIncomplete();
}

ResultCode Delivery::SkipIfResent(StagedGroup& group, int table, int index, bool& skipped) {
  skipped = false;
  if (!Guards()) {
    return ResultCode::kOk;
  }
  StagedMessage& message = group.messages[index];
  const int slot = SlotOf(table, index);
  history::EarlierMessage earlier;
  bool found = false;
  ResultCode result = history_->FindEarlier(slot, earlier, found);
  if (result != ResultCode::kOk) {
    return result;
  }
  if (!found && history_->ClaimOf(slot) == history::ClaimState::kWritten &&
      history_->TakenOverPath(slot)[0] != '\0') {
    // A run that stopped named it and its claim was taken over: the file is its delivery, as a
    // journal's line would have said.
    const char* path = history_->TakenOverPath(slot);
    message.file.Discard();
    reporter_.ShowTextAndName(report::MessageId::kAlreadyWritten, path, true);
    reporter_.Tally().NoteMessage(message.kind, report::MessageOutcome::kAlreadyWritten);
    skipped = true;
    ++named_;
    MarkWritten(message.folder);  // that name, too, is flushed before its row commits
    if (group.rowsWaiting) {
      message.found = true;  // recorded with the table's rows, in its order
      std::memcpy(message.named, path, sizeof message.named);
      return ResultCode::kOk;
    }
    return history_->RecordFoundWritten(slot, path);
  }
  if (!found && history_->ClaimOf(slot) == history::ClaimState::kWritten) {
    // Another run recorded it written: its row still waits for that run's source's end.
    result = history_->FindWrittenElsewhere(slot, earlier, found);
    found = true;  // the claim says written whatever the notice can show of it
  }
  if (result != ResultCode::kOk) {
    return result;
  }
  // Every recorded row came before the messages of this table whose rows wait: only when none is
  // found may one of those be the first.
  const history::DigestTable<kDeliveryGroupSize>::Entry* before =
      found || !group.rowsWaiting || message.aloneInTable
          ? nullptr
          : namedDigests_.Find(message.digest, index);
  // (The table keys the digest by its first bytes: the whole of it is confirmed here.)
  if (before != nullptr &&
      std::strcmp(group.messages[before->position].digest, message.digest) == 0) {
    const StagedMessage& first = group.messages[before->position];
    // As its row will hold it: its name as stored, named today, known by its position.
    (void)history::StoredText(first.named, earlier.path, sizeof earlier.path);
    char today[history::History::kDateSize];
    history_->Today(today);
    std::memcpy(earlier.recorded, today, sizeof today);
    earlier.id = -1 - first.position;
    found = true;
  }
  if (!found) {
    return ResultCode::kOk;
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
  reporter_.Tally().NoteMessage(message.kind, report::MessageOutcome::kResent);
  skipped = true;
  // Settled as a named one is: a source whose messages were all delivered before is archived.
  ++named_;
  if (group.rowsWaiting) {
    message.resent = true;  // recorded with the table's rows, in its order
    message.repeats = earlier.id;
    return ResultCode::kOk;
  }
  return history_->RecordResent(slot, earlier.id);
}

void Delivery::MarkDigestsAloneInTable(StagedGroup& group) {
  aheadDigests_.Clear();
  for (int i = 0; i < group.count; ++i) {
    // (A digest that is none is never found, alone or not.)
    group.messages[i].aloneInTable = aheadDigests_.Add(group.messages[i].digest, i, i + 1);
  }
  for (int i = 0; i < group.count; ++i) {
    StagedMessage& message = group.messages[i];
    // Alike in the table's key is enough to be searched as before.
    message.aloneInTable = message.aloneInTable && aheadDigests_.Find(message.digest, i) == nullptr;
  }
}

}  // namespace finvsort::split
