// The run's counts: a source file is counted when its handling ends, so that one that ends the
// run half way is counted too, as left.
#include "report/run_tally.h"

#include <algorithm>
#include <cstring>

namespace finvsort::report {
namespace {

void CopyPath(const char* path, char (&into)[kFolderBufferSize]) {
  const std::size_t length = std::min(std::strlen(path), sizeof into - 1);
  std::memcpy(into, path, length);
  into[length] = '\0';
}

// Clamping keeps the index inside faults_: a status of 20 would be counted in slot 15, a negative
// one in slot 0.
int CodeSlot(ResultCode code) {
  const int slot = ExitStatus(code);
  return std::clamp(slot, 0, RunTally::kCodeSlots - 1);
}

}  // namespace

void RunTally::BeginSource(const char* path) {
  // A file still in hand is ended first, or resetting the fields below would lose its counts.
  if (inSource_) {
    EndSource(ResultCode::kOk);
  }
  inSource_ = true;
  CopyPath(path, currentPath_);
  currentArchived_ = false;
  currentRemoved_ = false;
  currentReason_ = LeftReason::kFault;
}

void RunTally::EndSource(ResultCode result) {
  if (!inSource_) {
    return;
  }
  inSource_ = false;
  ++handled_;
  if (currentArchived_) {
    ++archived_;
  }
  // The archive count comes before this return, so one file can count as both archived and left.
  if (currentRemoved_) {
    return;
  }
  if (left_ < kLeftFilesKept) {
    LeftFile& file = leftFiles_[left_];
    CopyPath(currentPath_, file.path);
    file.reason = currentReason_;
    file.code = currentReason_ == LeftReason::kFault ? result : ResultCode::kOk;
  }
  // Counts on when the list is full: with 20 files left, left_ is 20 and the first 16 have
  // entries.
  ++left_;
}

void RunTally::NoteMessage(MessageKind kind, MessageOutcome outcome) {
  ++messages_[KindIndex(kind)][static_cast<int>(outcome)];
}

void RunTally::NoteFault(ResultCode code) {
  if (code != ResultCode::kOk) {
    ++faults_[CodeSlot(code)];
  }
}

void RunTally::NoteRunResult(ResultCode result) {
  // NoteFault may have counted this code already; the check keeps the result from adding a second.
  if (result != ResultCode::kOk && faults_[CodeSlot(result)] == 0) {
    NoteFault(result);
  }
}

}  // namespace finvsort::report
