// The delivery's second thread. A full table goes to it to be flushed and named while the next
// table is staged, so that the flush's wait and the naming calls overlap the framing, reading and
// writing of the messages after it. Only one table is in flight: the caller waits for it before
// it hands over the next, before anything else that reports, and at the end of each source file,
// so that every line, name and journal record comes in the order that naming each table before
// staging the next would give.
#include <utility>

#include "split/message_delivery.h"

namespace finvsort::split {

ResultCode Delivery::AwaitFlight() {
  if (!flight_.joinable()) {
    return ResultCode::kOk;
  }
  flight_.join();
  return std::exchange(flightResult_, ResultCode::kOk);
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
  if (const ResultCode settled = Settle(); settled != ResultCode::kOk) {
    return settled;
  }
  if (heldFailure_ != ResultCode::kOk || (journal_ != nullptr && journal_->MayHoldEarlier())) {
    // A held failure comes out of NamePending; a journal still being matched is read here while
    // its lines are written, so its source is named one table at a time.
    return NamePending();
  }
  const int handed = staging_;
  staging_ = (staging_ + 1) % kGroupsInFlight;
  // (The thread's start and join order everything it touches against this thread's work.)
  flight_ = std::thread([this, handed] { flightResult_ = NameGroup(handed); });
  return ResultCode::kOk;
}

}  // namespace finvsort::split
