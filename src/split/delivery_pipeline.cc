// The delivery's second thread. A full table goes to it to be flushed and named while the next
// table is staged, so that the flush's wait and the naming calls overlap the framing, reading and
// writing of the messages after it. Only one table is in flight: the caller waits for it before
// it hands over the next, before anything else that reports, and at the end of each source file,
// so that every line, name and journal record comes in the order that naming each table before
// staging the next would give. With a history, the rows of a flown table are recorded by a third
// thread while the next table's flush runs and the one after is staged; with the resend guard that
// thread then asks the history ahead about the next table's messages.
#include <utility>

#include "split/message_delivery.h"

namespace finvsort::split {

ResultCode Delivery::JoinFlight() {
  flight_.join();
  if (scribe_.joinable()) {
    scribe_.join();  // done already: the flight waited for it
  }
  return std::exchange(flightResult_, ResultCode::kOk);
}

ResultCode Delivery::AwaitFlight() {
  if (!flight_.joinable()) {
    return ResultCode::kOk;
  }
  const ResultCode flown = JoinFlight();
  const ResultCode rows = RecordWaitingRows(flown_);
  return flown != ResultCode::kOk ? flown : rows;
}

ResultCode Delivery::Settle() {
  const ResultCode flown = AwaitFlight();
  if (flown == ResultCode::kOk) {
    return ResultCode::kOk;
  }
  StagedGroup& staging = groups_[staging_];
  if (staging.count > 0) {
    // Named one table at a time, the failure would have come before these were staged.
    DropStaged(staging, 0);
    return flown;
  }
  heldFailure_ = flown;
  return ResultCode::kOk;
}

ResultCode Delivery::HandOff() {
  bool rowsBefore = false;
  if (flight_.joinable()) {
    // Its rows are left waiting, to be recorded while the next table flies.
    const ResultCode flown = JoinFlight();
    rowsBefore = groups_[flown_].rowsWaiting;
    if (flown != ResultCode::kOk) {
      (void)RecordWaitingRows(flown_);
      DropStaged(groups_[staging_], 0);
      return flown;
    }
  }
  if (heldFailure_ != ResultCode::kOk || (journal_ != nullptr && journal_->MayHoldEarlier())) {
    // A held failure comes out of NamePending; a journal still being matched is read here while
    // its lines are written, so its source is named one table at a time.
    if (const ResultCode rows = RecordWaitingRows(flown_); rows != ResultCode::kOk) {
      DropStaged(groups_[staging_], 0);
      return rows;
    }
    return NamePending();
  }
  const int recorded = flown_;
  const int handed = staging_;
  staging_ = (staging_ + 1) % kGroupsInFlight;
  flown_ = handed;
  groups_[handed].rowsWaiting = RowsWait();
  groups_[handed].claimed = false;
  // With the guard, the history is asked ahead whether it holds the handed table's messages.
  const bool guard = Guards();
  const int handedCount = groups_[handed].count;
  const bool afterRows = rowsBefore || guard;
  // (The thread's start and join order everything it touches against this thread's work; the
  // semaphore orders the rows recorded here before its reports, names and rows.)
  flight_ =
      std::thread([this, handed, afterRows] { flightResult_ = NameGroup(handed, afterRows); });
  if (afterRows) {
    // The rows of the table named before are recorded in a third thread while this one stages
    // into the third table; a failure is the history's (reported there), and the flight then
    // names nothing. The lookups ahead come after them, since they may move rows.
    scribe_ = std::thread([this, recorded, rowsBefore, guard, handed, handedCount] {
      const ResultCode rows = rowsBefore ? RecordWaitingRows(recorded) : ResultCode::kOk;
      // Claimed here, the keys go out with the commit after the flight's flush; the lookups
      // ahead come after the claims, in the same transaction, so that no other run's rows can
      // land between them.
      const bool claimed =
          guard && rows == ResultCode::kOk && ClaimKeys(handed, 0) == ResultCode::kOk;
      for (int i = 0; claimed && i < handedCount; ++i) {
        history_->LookAhead(SlotOf(handed, i));
      }
      if (claimed) {
        MarkDigestsAloneInTable(groups_[handed]);
      }
      groups_[handed].claimed = claimed;
      rowsRecorded_.release();
    });
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::split
