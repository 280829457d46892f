// What the delivery tells the history and asks of it: the run's record of each source file and
// each message, and with the resend guard each message's claim and earlier delivery. The history
// is one recorder; NoRecorder stands in when no HistoryFile is given, so that the delivery calls
// the same steps either way and asks nothing it need not (Records, SkipsResent).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_code.h"
#include "history/history_facts.h"
#include "history/store.h"
#include "platform/platform.h"

namespace finvsort::history {

// Facts kept per slot of the delivery's tables; the delivery checks that its tables are no larger.
inline constexpr int kGroupSlots = 1536;

// What became of a source file's record: the handling's result, and whether a history that
// failed ends the run.
struct SourceRecord {
  ResultCode result = ResultCode::kOk;
  bool endsRun = false;
};

class Recorder {
 public:
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Whether anything is recorded: without, the delivery reads no invoice values for it.
  [[nodiscard]] virtual bool Records() const = 0;
  // Whether the resend guard is on: every guard call below is made only then.
  [[nodiscard]] virtual bool SkipsResent() const = 0;
  // Whether a write failed and was reported: every later call fails at once, and the run ends.
  [[nodiscard]] virtual bool Failed() const = 0;

  // A source file: its reported path and listed size, its identity once open, whether its
  // journal was an earlier run's of the same handling, its bytes as the archive copy reads them,
  // the start of the move of its rows once every message is named, its archive copy's name, and
  // the handling's result.
  virtual void BeginSource(const char* path, Position size) = 0;
  virtual void NoteSourceIdentity(const platform::FileIdentity& identity) = 0;
  virtual void NoteSourceJournal(bool resumed) = 0;
  virtual void NoteSourceBytes(const void* data, std::size_t size) = 0;
  virtual void StartMovingRows() = 0;
  [[nodiscard]] virtual std::int64_t PendingRows() const = 0;
  [[nodiscard]] virtual ResultCode RecordSourceArchived(const char* archivePath) = 0;
  [[nodiscard]] virtual SourceRecord FinishSource(ResultCode result) = 0;

  // A message about to be staged, its facts filled in by the caller; its file written whole with
  // the digest sha256, waiting in slot for its name; its row once named, found named by a run
  // that stopped, skipped as re-sent, delivered by an earlier run, or incomplete.
  virtual MessageFacts& BeginMessage(MessageKind kind, Position position, Position length) = 0;
  virtual void FinishMessage(int slot, const char* sha256) = 0;
  [[nodiscard]] virtual ResultCode RecordWritten(int slot, const char* path) = 0;
  [[nodiscard]] virtual ResultCode RecordFoundWritten(int slot, const char* path) = 0;
  [[nodiscard]] virtual ResultCode RecordResent(int slot, std::int64_t earlierId) = 0;
  [[nodiscard]] virtual ResultCode HasBegunMessage(bool& has) = 0;
  [[nodiscard]] virtual ResultCode RecordAlreadyWritten(const char* path, const char* sha256) = 0;
  [[nodiscard]] virtual ResultCode RecordIncomplete() = 0;

  // After each flush: every row recorded so far tells of a durable name; the claims of every
  // table up to one say written; the rows are committed, waiting for the disk (kIoFailed once
  // the history has failed, whose report was made).
  virtual void NoteNamesDurable() = 0;
  [[nodiscard]] virtual bool HasRowsAheadOfDisk() const = 0;
  virtual void NoteClaimsWritten(std::int64_t table) = 0;
  [[nodiscard]] virtual ResultCode CommitGroup() = 0;

  // The resend guard (history.h says what each does).
  [[nodiscard]] virtual ResultCode FindEarlier(int slot, EarlierMessage& earlier, bool& found) = 0;
  virtual void LookAhead(int slot) = 0;
  [[nodiscard]] virtual std::int64_t BeginClaimedTable() = 0;
  [[nodiscard]] virtual ResultCode ClaimMessage(int slot, std::int64_t table, const char* base) = 0;
  [[nodiscard]] virtual ClaimState ClaimOf(int slot) const = 0;
  [[nodiscard]] virtual const char* TakenOverPath(int slot) const = 0;
  [[nodiscard]] virtual ResultCode ReleaseClaim(int slot) = 0;
  [[nodiscard]] virtual ResultCode AwaitClaim(int slot, std::int64_t table, const char* base,
                                              bool& gaveUp) = 0;
  [[nodiscard]] virtual ResultCode FindWrittenElsewhere(int slot, EarlierMessage& earlier,
                                                        bool& found) = 0;
  // Today's date as the records' times begin with it, "2026-12-24" and its terminator.
  static constexpr std::size_t kDateSize = 11;
  virtual void Today(char (&date)[kDateSize]) = 0;

 protected:
  ~Recorder() = default;
};

// The recorder of a run without a history: it records nothing, and the guard is off.
class NoRecorder final : public Recorder {
 public:
  NoRecorder() = default;
  [[nodiscard]] bool Records() const override { return false; }
  [[nodiscard]] bool SkipsResent() const override { return false; }
  [[nodiscard]] bool Failed() const override { return false; }
  void BeginSource(const char* /*path*/, Position /*size*/) override {}
  void NoteSourceIdentity(const platform::FileIdentity& /*identity*/) override {}
  void NoteSourceJournal(bool /*resumed*/) override {}
  void NoteSourceBytes(const void* /*data*/, std::size_t /*size*/) override {}
  void StartMovingRows() override {}
  [[nodiscard]] std::int64_t PendingRows() const override { return 0; }
  [[nodiscard]] ResultCode RecordSourceArchived(const char* /*archivePath*/) override {
    return ResultCode::kOk;
  }
  [[nodiscard]] SourceRecord FinishSource(ResultCode result) override {
    return SourceRecord{result, false};
  }
  MessageFacts& BeginMessage(MessageKind kind, Position position, Position length) override {
    unused_ = MessageFacts{};
    unused_.kind = kind;
    unused_.position = position;
    unused_.length = length;
    return unused_;
  }
  void FinishMessage(int /*slot*/, const char* /*sha256*/) override {}
  [[nodiscard]] ResultCode RecordWritten(int /*slot*/, const char* /*path*/) override {
    return ResultCode::kOk;
  }
  [[nodiscard]] ResultCode RecordFoundWritten(int /*slot*/, const char* /*path*/) override {
    return ResultCode::kOk;
  }
  [[nodiscard]] ResultCode RecordResent(int /*slot*/, std::int64_t /*earlierId*/) override {
    return ResultCode::kOk;
  }
  [[nodiscard]] ResultCode HasBegunMessage(bool& has) override {
    has = true;  // nothing is to be recorded
    return ResultCode::kOk;
  }
  [[nodiscard]] ResultCode RecordAlreadyWritten(const char* /*path*/,
                                                const char* /*sha256*/) override {
    return ResultCode::kOk;
  }
  [[nodiscard]] ResultCode RecordIncomplete() override { return ResultCode::kOk; }
  void NoteNamesDurable() override {}
  [[nodiscard]] bool HasRowsAheadOfDisk() const override { return false; }
  void NoteClaimsWritten(std::int64_t /*table*/) override {}
  [[nodiscard]] ResultCode CommitGroup() override { return ResultCode::kOk; }
  [[nodiscard]] ResultCode FindEarlier(int /*slot*/, EarlierMessage& /*earlier*/,
                                       bool& found) override {
    found = false;
    return ResultCode::kOk;
  }
  void LookAhead(int /*slot*/) override {}
  [[nodiscard]] std::int64_t BeginClaimedTable() override { return 0; }
  [[nodiscard]] ResultCode ClaimMessage(int /*slot*/, std::int64_t /*table*/,
                                        const char* /*base*/) override {
    return ResultCode::kOk;
  }
  [[nodiscard]] ClaimState ClaimOf(int /*slot*/) const override { return ClaimState::kFresh; }
  [[nodiscard]] const char* TakenOverPath(int /*slot*/) const override { return ""; }
  [[nodiscard]] ResultCode ReleaseClaim(int /*slot*/) override { return ResultCode::kOk; }
  [[nodiscard]] ResultCode AwaitClaim(int /*slot*/, std::int64_t /*table*/, const char* /*base*/,
                                      bool& gaveUp) override {
    gaveUp = false;
    return ResultCode::kOk;
  }
  [[nodiscard]] ResultCode FindWrittenElsewhere(int /*slot*/, EarlierMessage& /*earlier*/,
                                                bool& found) override {
    found = false;
    return ResultCode::kOk;
  }
  void Today(char (&date)[kDateSize]) override { date[0] = '\0'; }

 private:
  MessageFacts unused_;  // the facts handed out and never read
};

}  // namespace finvsort::history
