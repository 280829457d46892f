// What a run did, counted as it is reported: the source files handled, archived and left (the
// first few left ones by name, with their reason), the messages by kind and outcome, and the
// faults by result code. Fixed counters and a bounded list, owned by the Reporter and so reached
// by every step that reports; the run's summary is made from it at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/limits.h"
#include "core/message_kind.h"
#include "core/result_code.h"

namespace finvsort::report {

enum class MessageOutcome : int {
  kWritten,         // named by this run ("Skrivs")
  kAlreadyWritten,  // delivered by an earlier run ("Redan skriven")
  kResent,          // delivered before, skipped by the resend guard
  kIncomplete,      // without its end tag, not written
};
inline constexpr int kMessageOutcomeCount = 4;

// Why a source file stays in the source folder.
enum class LeftReason : int {
  kFault,                // its own fault, or the one that ended the run: the result code tells
  kBeingWritten,         // another program still writes it
  kForeignLink,          // another account's link
  kMoreNames,            // a hard link
  kNoMessages,           // it holds no message
  kChanged,              // it changed while it was handled
  kNameUnrepresentable,  // no path of the tool can open it (Windows)
};

struct LeftFile {
  char path[kFolderBufferSize] = {};
  LeftReason reason = LeftReason::kFault;
  ResultCode code = ResultCode::kOk;  // with kFault
};

class RunTally {
 public:
  // Left files kept by name; the summary counts the others.
  static constexpr int kLeftFilesKept = 16;
  // Result codes counted (0 to 15): room beyond the highest code the tool has.
  static constexpr int kCodeSlots = 16;

  // A source file of the listing whose handling begins (reported with its path); one at a time.
  void BeginSource(const char* path);
  // The file in hand, or the one begun last, now has its archive copy (made now or before).
  void NoteSourceArchived() { currentArchived_ = true; }
  // The file in hand was removed from the source folder (or was gone already).
  void NoteSourceRemoved() { currentRemoved_ = true; }
  // The file in hand stays for this reason (the last reason noted counts).
  void NoteSourceLeft(LeftReason reason) { currentReason_ = reason; }
  // Ends the file in hand with its outcome: a file not removed is left, for the reason noted or,
  // without one, for its result.
  void EndSource(ResultCode result);

  // When the run began, in seconds since 1970 (platform::UnixTimeNow).
  void NoteStart(std::int64_t seconds) { startedAt_ = seconds; }
  [[nodiscard]] std::int64_t StartedAt() const { return startedAt_; }

  void NoteMessage(MessageKind kind, MessageOutcome outcome);
  // A fault of the run, by its code (kOk is none).
  void NoteFault(ResultCode code);
  // The run's result: counted as a fault unless a fault of its code was counted already.
  void NoteRunResult(ResultCode result);

  [[nodiscard]] int SourcesHandled() const { return handled_; }
  [[nodiscard]] int SourcesArchived() const { return archived_; }
  [[nodiscard]] int SourcesLeft() const { return left_; }
  [[nodiscard]] int LeftFilesKept() const {
    return left_ < kLeftFilesKept ? left_ : kLeftFilesKept;
  }
  [[nodiscard]] const LeftFile& KeptLeftFile(int index) const { return leftFiles_[index]; }
  [[nodiscard]] std::int64_t Messages(MessageKind kind, MessageOutcome outcome) const {
    return messages_[KindIndex(kind)][static_cast<int>(outcome)];
  }
  [[nodiscard]] int Faults(int code) const { return faults_[code]; }

 private:
  std::int64_t startedAt_ = 0;
  int handled_ = 0;
  int archived_ = 0;
  int left_ = 0;
  LeftFile leftFiles_[kLeftFilesKept];
  std::int64_t messages_[kMessageKindCount][kMessageOutcomeCount] = {};
  int faults_[kCodeSlots] = {};
  // The file in hand.
  bool inSource_ = false;
  char currentPath_[kFolderBufferSize] = {};
  bool currentArchived_ = false;
  bool currentRemoved_ = false;
  LeftReason currentReason_ = LeftReason::kFault;
};

}  // namespace finvsort::report
