// Recording messages: one row per message of a source's handling, written into the transaction
// of its delivery group.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "core/message_kind.h"
#include "core/position.h"
#include "core/result_code.h"
#include "history/history.h"
#include "history/history_facts.h"
#include "history/pending_digests.h"
#include "history/store.h"
#include "history/utf8_text.h"

namespace finvsort::history {

// One begun_ serves message after message, so only the two flags are reset. The old digest and
// field values stay in the buffers, and whoever fills the fields must set hasFields for them to be
// recorded.
MessageFacts& History::BeginMessage(MessageKind kind, Position position, Position length) {
  begun_.kind = kind;
  begun_.position = position;
  begun_.length = length;
  begun_.hasDigest = false;
  begun_.hasFields = false;
  return begun_;
}

void History::FinishMessage(int slot, const char* sha256) {
  std::memcpy(begun_.sha256, sha256, sizeof begun_.sha256 - 1);
  begun_.sha256[sizeof begun_.sha256 - 1] = '\0';
  begun_.hasDigest = true;
  staged_[slot] = begun_;
  absentUntilChange_[slot] = 0;
}

void History::LookAhead(int slot) {
  const OneThreadAtATime::Entry entry(entered_);
  absentUntilChange_[slot] = 0;
  const MessageFacts& facts = staged_[slot];
  if (failed_ || source_ == 0 || mover_.joinable() || !facts.hasDigest) {
    return;
  }
  EarlierMessage earlier;
  bool found = false;
  StoreError error;
  if (store_.FindWritten(facts.sha256, source_, facts.position, earlier, found, error) && !found &&
      (pendingDigests_ == nullptr ||
       pendingDigests_->Find(facts.sha256, facts.position) == nullptr)) {
    absentUntilChange_[slot] = changes_ + 1;
  }
}

void History::Today(char (&date)[kDateSize]) {
  Now();
  std::memcpy(date, now_, kDateSize - 1);
  date[kDateSize - 1] = '\0';
}

ResultCode History::FindEarlier(int slot, EarlierMessage& earlier, bool& found) {
  const OneThreadAtATime::Entry entry(entered_);
  found = false;
  if (!SettleMove()) {
    return ResultCode::kIoFailed;
  }
  // A lookup ahead that found none holds while nothing was recorded or moved since.
  const bool absent = absentUntilChange_[slot] == changes_ + 1;
  absentUntilChange_[slot] = 0;
  if (absent) {
    return ResultCode::kOk;
  }
  StoreError error;
  const MessageFacts& facts = staged_[slot];
  if (!EnsureTransaction(error) || !EnsureSource(error) ||
      !store_.FindWritten(facts.sha256, source_, facts.position, earlier, found, error)) {
    return WriteFailed(error);
  }
  // Every row in messages came before any that waits: only when none is found there may the
  // source's own waiting rows hold the first.
  const PendingDigests::Entry* pending = found || pendingDigests_ == nullptr
                                             ? nullptr
                                             : pendingDigests_->Find(facts.sha256, facts.position);
  if (pending != nullptr) {
    if (!store_.FindPending(pending->row, source_, pending->position, facts.sha256, earlier, found,
                            error)) {
      return WriteFailed(error);
    }
    if (found) {
      // Named by its position until the move gives it its id.
      earlier.id = -1 - pending->position;
    }
  }
  return ResultCode::kOk;
}

ResultCode History::RecordMessage(const MessageFacts& facts, MessageOutcome outcome,
                                  const char* path, std::int64_t repeats) {
  if (!SettleMove()) {
    return ResultCode::kIoFailed;
  }
  StoreError error;
  Now();
  if (!EnsureTransaction(error) || !EnsureSource(error)) {
    return WriteFailed(error);
  }
  char pathText[kPathTextSize];
  const InvoiceFields& fields = facts.fields;
  char seller[3 * InvoiceFields::kSellerCapacity];
  char number[3 * InvoiceFields::kShortCapacity];
  char date[3 * InvoiceFields::kShortCapacity];
  char total[3 * InvoiceFields::kShortCapacity];
  MessageRow row;
  row.run = run_;
  row.source = source_;
  row.position = facts.position;
  row.length = facts.length;
  row.kind = KindName(facts.kind);
  row.path = StoredText(path, pathText, sizeof pathText);
  row.sha256 = facts.hasDigest ? facts.sha256 : nullptr;
  row.outcome = MessageOutcomeName(outcome);
  row.repeats = repeats;
  if (facts.hasFields) {
    row.seller = StoredText(fields.seller, static_cast<std::size_t>(fields.sellerLength), seller,
                            sizeof seller);
    row.number = StoredText(fields.number, static_cast<std::size_t>(fields.numberLength), number,
                            sizeof number);
    row.date =
        StoredText(fields.date, static_cast<std::size_t>(fields.dateLength), date, sizeof date);
    row.total =
        StoredText(fields.total, static_cast<std::size_t>(fields.totalLength), total, sizeof total);
  }
  row.recorded = now_;
  // The row waits for its source's end; with the guard the next message's lookup finds it by its
  // digest among those that wait.
  if (!store_.AppendPending(row, error) || !NotePending(facts, outcome, error) ||
      !StoreTranscript(false, error)) {
    return WriteFailed(error);
  }
  rowsAheadOfDisk_ = true;
  rowsUncommitted_ = true;
  ++pendingRows_;
  return ResultCode::kOk;
}

// Notes the written message just appended for the guard; a full table has every row that waits
// moved first, this one with them.
bool History::NotePending(const MessageFacts& facts, MessageOutcome outcome, StoreError& error) {
  if (pendingDigests_ == nullptr || !facts.hasDigest ||
      (outcome != MessageOutcome::kWritten && outcome != MessageOutcome::kAlreadyWritten)) {
    return true;
  }
  if (pendingDigests_->Full()) {
    return MovePending(error);
  }
  ++changes_;
  (void)pendingDigests_->Add(facts.sha256, facts.position, store_.LastRow());
  return true;
}

ResultCode History::RecordWritten(int slot, const char* path) {
  const OneThreadAtATime::Entry entry(entered_);
  return RecordMessage(staged_[slot], MessageOutcome::kWritten, path, 0);
}

ResultCode History::RecordResent(int slot, std::int64_t earlierId) {
  const OneThreadAtATime::Entry entry(entered_);
  return RecordMessage(staged_[slot], MessageOutcome::kResent, nullptr, earlierId);
}

ResultCode History::HasBegunMessage(bool& has) {
  const OneThreadAtATime::Entry entry(entered_);
  has = false;
  if (!SettleMove()) {
    return ResultCode::kIoFailed;
  }
  StoreError error;
  if (!EnsureTransaction(error) || !EnsureSource(error) ||
      !store_.HasMessage(source_, begun_.position, has, error)) {
    return WriteFailed(error);
  }
  return ResultCode::kOk;
}

ResultCode History::RecordAlreadyWritten(const char* path, const char* sha256) {
  const OneThreadAtATime::Entry entry(entered_);
  // The journal's digest: the file was written from the bytes that still have it.
  std::memcpy(begun_.sha256, sha256, sizeof begun_.sha256 - 1);
  begun_.sha256[sizeof begun_.sha256 - 1] = '\0';
  begun_.hasDigest = true;
  return RecordMessage(begun_, MessageOutcome::kAlreadyWritten, path, 0);
}

ResultCode History::RecordIncomplete() {
  const OneThreadAtATime::Entry entry(entered_);
  return RecordMessage(begun_, MessageOutcome::kIncomplete, nullptr, 0);
}

}  // namespace finvsort::history
