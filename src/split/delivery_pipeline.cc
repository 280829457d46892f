// The delivery's second thread. A full table goes to it to be flushed and named while the next
// table is staged, so that the flush's wait and the naming calls overlap the framing, reading and
// writing of the messages after it. The thread names the tables handed to it one after the other,
// in the order they were filled; a table handed while another is still being named waits for it,
// its data already being written back, and the caller stages on into the third table. Anything
// else that reports waits until every handed table is named, and so does the end of each source
// file, so that every line, name and journal record comes in the order that naming each table
// before staging the next would give. With a history (and no resend guard), one table is handed at
// a time, and the rows of a flown table are recorded by a third thread while the next table's
// flush runs and the one after is staged.
#include <utility>

#include "split/message_delivery.h"

namespace finvsort::split {

std::thread Delivery::WriteBackAhead(int group) {
  return std::thread([this, group] {
    const StagedGroup& table = groups_[group];
    for (int i = 0; i < table.count; ++i) {
      table.messages[i].file.StartWriteBack();
    }
  });
}

void Delivery::Fly(int table, bool afterRows) {
  for (;;) {
    if (writeBack_[table].joinable()) {
      writeBack_[table].join();
    }
    const ResultCode named = NameGroup(table, afterRows);
    afterRows = false;
    const std::scoped_lock lock(flightLock_);
    --handedTables_;
    if (named != ResultCode::kOk || handedTables_ == 0) {
      // A failure leaves the tables handed after this one unnamed, for the caller to drop.
      flightResult_ = named;
      flightRunning_ = false;
      flightMoved_.notify_all();
      return;
    }
    flightMoved_.notify_all();
    table = (table + 1) % kGroupsInFlight;
  }
}

ResultCode Delivery::JoinFlight() {
  {
    std::unique_lock lock(flightLock_);
    flightMoved_.wait(lock, [this] { return !flightRunning_; });
  }
  flight_.join();
  if (scribe_.joinable()) {
    scribe_.join();  // done already: the flight waited for it
  }
  return std::exchange(flightResult_, ResultCode::kOk);
}

bool Delivery::DropHanded() {
  const bool any = handedTables_ > 0;
  for (; handedTables_ > 0; --handedTables_) {
    const int table = (staging_ + kGroupsInFlight - handedTables_) % kGroupsInFlight;
    if (writeBack_[table].joinable()) {
      writeBack_[table].join();
    }
    DropStaged(groups_[table], 0);
  }
  return any;
}

ResultCode Delivery::AwaitFlight(bool* droppedBehind) {
  if (!flight_.joinable()) {
    return ResultCode::kOk;
  }
  const ResultCode flown = JoinFlight();
  // Handed behind a table that failed: named one table at a time, they would never have been
  // staged.
  const bool dropped = DropHanded();
  if (droppedBehind != nullptr) {
    *droppedBehind = dropped;
  }
  const ResultCode rows = RecordWaitingRows(flown_);
  return flown != ResultCode::kOk ? flown : rows;
}

ResultCode Delivery::Settle() {
  bool droppedBehind = false;
  const ResultCode flown = AwaitFlight(&droppedBehind);
  if (flown == ResultCode::kOk) {
    return ResultCode::kOk;
  }
  StagedGroup& staging = groups_[staging_];
  if (staging.count > 0 || droppedBehind) {
    // Named one table at a time, the failure would have come before these were staged.
    DropStaged(staging, 0);
    return flown;
  }
  heldFailure_ = flown;
  return ResultCode::kOk;
}

ResultCode Delivery::HandOff() {
  if (RowsWait()) {
    return HandOffWithRows();
  }
  std::unique_lock lock(flightLock_);
  if (flightResult_ != ResultCode::kOk) {
    // A table handed before failed: what was staged behind it is dropped.
    lock.unlock();
    const ResultCode flown = JoinFlight();
    (void)DropHanded();
    DropStaged(groups_[staging_], 0);
    return flown;
  }
  if (!flightRunning_ &&
      (heldFailure_ != ResultCode::kOk || (journal_ != nullptr && journal_->MayHoldEarlier()))) {
    // Nothing is handed now. A held failure comes out of NamePending; a journal still being
    // matched is read here while its lines are written, so its source is named one table at a
    // time.
    lock.unlock();
    if (flight_.joinable()) {
      (void)JoinFlight();  // ended well: its result was taken
    }
    return NamePending();
  }
  const int handed = staging_;
  groups_[handed].rowsWaiting = false;
  if (flightRunning_) {
    // It waits behind the table being named: its data goes to the disk meanwhile.
    writeBack_[handed] = WriteBackAhead(handed);
  }
  ++handedTables_;
  staging_ = (staging_ + 1) % kGroupsInFlight;
  if (!flightRunning_) {
    if (flight_.joinable()) {
      flight_.join();  // its loop has ended: it let the lock go for the last time
    }
    flightRunning_ = true;
    flight_ = std::thread([this, handed] { Fly(handed, false); });
  }
  // The table staged into next must be named and done with first.
  flightMoved_.wait(
      lock, [this] { return handedTables_ < kGroupsInFlight || flightResult_ != ResultCode::kOk; });
  if (flightResult_ != ResultCode::kOk) {
    lock.unlock();
    const ResultCode flown = JoinFlight();
    (void)DropHanded();
    return flown;
  }
  return ResultCode::kOk;
}

ResultCode Delivery::HandOffWithRows() {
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
  groups_[handed].rowsWaiting = true;
  {
    const std::scoped_lock lock(flightLock_);
    handedTables_ = 1;
    flightRunning_ = true;
  }
  // (The thread's start and join order everything it touches against this thread's work; the
  // semaphore orders the rows recorded here before its reports, names and rows.)
  flight_ = std::thread([this, handed, rowsBefore] { Fly(handed, rowsBefore); });
  if (rowsBefore) {
    // The rows of the table named before are recorded in a third thread while this one stages
    // into the third table; a failure is the history's (reported there), and the flight then
    // names nothing.
    scribe_ = std::thread([this, recorded] {
      (void)RecordWaitingRows(recorded);
      rowsRecorded_.release();
    });
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::split
