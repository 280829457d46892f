// The history database: one SQLite connection with its prepared statements, made once for the
// run. Everything SQLite is asked goes through here (store_sqlite.cc). Texts handed in are UTF-8
// and terminated; a null text is stored as NULL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/position.h"
#include "core/result_code.h"
#include "history/history_facts.h"

namespace finvsort::history {

// Why a call failed, for its report: the system's error number behind it (0 when SQLite names
// none) and SQLite's own text.
struct StoreError {
  int osError = 0;
  bool busy = false;  // another connection held the database longer than the wait in force
  char text[256] = {};
};

struct RunRow {
  const char* started = nullptr;
  const char* host = nullptr;
  const char* account = nullptr;
  const char* parameterFile = nullptr;
  const char* version = nullptr;
};

struct SourceRow {
  std::int64_t run = 0;
  const char* identity = nullptr;  // null for a file that was never opened
  const char* path = nullptr;
  Position size = 0;
  const char* recorded = nullptr;
};

struct MessageRow {
  std::int64_t run = 0;
  std::int64_t source = 0;
  Position position = 0;
  Position length = 0;
  const char* kind = nullptr;
  const char* path = nullptr;
  const char* sha256 = nullptr;
  const char* outcome = nullptr;
  std::int64_t repeats = 0;  // 0: none
  const char* seller = nullptr;
  const char* number = nullptr;
  const char* date = nullptr;
  const char* total = nullptr;
  const char* recorded = nullptr;
};

// What a handling that leaves its file in the source folder would record for it.
struct LeftSource {
  const char* identity = nullptr;
  const char* path = nullptr;
  const char* outcome = nullptr;
  int faultCode = 0;             // 0: none
  const char* sha256 = nullptr;  // null when not known
};

inline constexpr int kExportColumns = 14;

// Which messages the export gives: those recorded from the day since to the day until (UTC, both
// included, "2026-12-18"; null: no bound), of run alone (0: every run).
struct ExportFilter {
  const char* since = nullptr;
  const char* until = nullptr;
  std::int64_t run = 0;
};

// Copies the pages of the write-ahead journal of the database at path (as Store::Open takes it)
// back into the database, through a connection of its own that it closes again: another thread
// may do it while the run's connection goes on writing. A failure leaves the pages for the next
// checkpoint; nothing is lost.
// vfs is Store::VfsName of the run's connection, which outlives the checkpoint.
void CheckpointDatabase(const char* path, const char* vfs);

// What a run finds at a guard key's claim.
enum class ClaimState {
  kFresh,          // no claim was there: this run's now
  kOwn,            // this run's own, from an earlier message
  kWritten,        // another run's, whose table's rows are committed: a delivery
  kLiveElsewhere,  // another run's at work: that run names the message
  kTakenOver,      // a stopped run's, taken over: that run may have named it
  kGone,           // no claim (a look only)
  kStopped,        // a stopped run's (a look only)
};

// A guard key: its kind and its value (the first 128 bits of a digest).
struct GuardKey {
  static constexpr std::size_t kSize = 16;
  int kind = 1;
  unsigned char value[kSize] = {};
};

class Store {
 public:
  enum class OpenOutcome {
    kOpened,
    kFailed,  // error tells why
    kTooNew,  // made by a newer program: refused, nothing changed
    kEmpty,   // opened without create, and no history is in it yet
  };

  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // How long a statement of the open waits for another connection that holds the database.
  static constexpr int kOpeningBusyWait = 1000;

  // Opens the database at path (as platform::LibraryPath or FolderHandle::LibraryPathOf gives
  // it; with asGiven taken as it is, its links never resolved into a path text), with create
  // making it and its tables when missing or new; a run that made the tables meanwhile has made
  // them. On kOpened every statement is ready. A statement that waited kOpeningBusyWait for
  // another connection fails it with error.busy set; the caller may open again.
  // The write-ahead journal and its index stay beside the database when it closes (the journal
  // emptied), so that an account that may only read the history and not write its folder can
  // open it for the export.
  [[nodiscard]] OpenOutcome Open(const char* path, bool create, StoreError& error,
                                 bool asGiven = false);
  // How long each statement from now on waits for another connection that holds the database.
  void WaitWhenBusy(int milliseconds);
  // The name of the VFS the database was opened through, for a connection of its own
  // (CheckpointDatabase); null for SQLite's default.
  [[nodiscard]] const char* VfsName() const;
  // Opens the database at path for the export alone: read-only, so that an account with the
  // right to read it and nothing more can export, and a run may write meanwhile. The journal's
  // index is only read where it is there; where it is missing (a history closed last by another
  // program) SQLite makes it and the journal, if the account may write the folder. On kOpened
  // the export's statement is ready.
  [[nodiscard]] OpenOutcome OpenForExport(const char* path, StoreError& error);
  [[nodiscard]] bool IsOpen() const;

  // A transaction for the writes that follow (BEGIN IMMEDIATE); durable makes its commit wait
  // for the disk (synchronous FULL) instead of leaving that to the next checkpoint.
  [[nodiscard]] bool Begin(bool durable, StoreError& error);
  [[nodiscard]] bool Commit(StoreError& error);
  [[nodiscard]] bool InTransaction() const;
  void Rollback();
  // Whether the write-ahead journal held pages of at least so many bytes at the last commit; the
  // count starts anew, so that the same pages are not asked about again.
  [[nodiscard]] bool TakeLargeJournal(std::int64_t bytes);

  [[nodiscard]] bool InsertRun(const RunRow& row, std::int64_t& id, StoreError& error);
  [[nodiscard]] bool AddReportPart(std::int64_t run, std::int64_t part, const char* text,
                                   std::size_t length, StoreError& error);
  // Drops a stored part of run's report, whose bytes are not kept: lost is the run's count of
  // such bytes from now on.
  [[nodiscard]] bool DropReportPart(std::int64_t run, std::int64_t part, std::int64_t lost,
                                    StoreError& error);
  // Closes the run row: its end, result, lost report bytes, and its report joined from its parts.
  [[nodiscard]] bool EndRun(std::int64_t run, const char* ended, int result, std::int64_t lost,
                            StoreError& error);

  // Takes the identity from every source row that has it but keep (0 for none): those rows are of
  // handlings that are over, and their identity is free for a new one.
  [[nodiscard]] bool ReleaseIdentity(const char* identity, std::int64_t keep, StoreError& error);
  // The row of a source file's handling: made, or taken up again when a row has its identity (a
  // run before stopped in the same handling), and set to "handling".
  [[nodiscard]] bool UpsertSource(const SourceRow& row, std::int64_t& id, StoreError& error);
  // Whether the row that holds left.identity records the file as left says: its path, outcome,
  // fault code and digest (null and none alike) are those.
  [[nodiscard]] bool IsLeftUnchanged(const LeftSource& left, bool& unchanged, StoreError& error);
  [[nodiscard]] bool SetSourceOutcome(std::int64_t source, const char* outcome, int faultCode,
                                      const char* archivePath, const char* sha256,
                                      const char* recorded, StoreError& error);

  [[nodiscard]] bool HasMessage(std::int64_t source, Position position, bool& has,
                                StoreError& error);
  // The first message recorded as written whose file has this digest and whose row is trusted (see
  // durable_rows in schema.h), the message at source and position itself left out.
  [[nodiscard]] bool FindWritten(const char* sha256, std::int64_t source, Position position,
                                 EarlierMessage& earlier, bool& found, StoreError& error);
  // The row of pending_messages at row, when it is still the message at source and position and
  // has the digest sha256: its path and time in earlier (whose id is left as it is).
  [[nodiscard]] bool FindPending(std::int64_t row, std::int64_t source, Position position,
                                 const char* sha256, EarlierMessage& earlier, bool& found,
                                 StoreError& error);
  // A message's row appended to pending_messages, to move into messages with MovePending; LastRow
  // gives its row there. A row whose repeats is below 0 repeats the message of its own source at
  // position -1 - repeats, itself pending or moved before.
  [[nodiscard]] bool AppendPending(const MessageRow& row, StoreError& error);
  [[nodiscard]] std::int64_t LastRow() const;
  // Moves every pending row into messages in the order they were appended (one row per message
  // of a source's handling: the first stays, a later row of the same message is dropped), gives
  // the moved rows that repeat one by position its id, and empties pending_messages.
  [[nodiscard]] bool MovePending(StoreError& error);

  // Who holds a claim: the run and its claimed table.
  struct ClaimHolder {
    std::int64_t run = 0;
    std::int64_t table = 0;
  };
  // Claims key for run in its claimed table seq: the state found (kFresh, kOwn, kWritten,
  // kLiveElsewhere, kStopped), with the claim's holder in *other. holder is run's host and source
  // folder.
  [[nodiscard]] bool Claim(const GuardKey& key, std::int64_t run, std::int64_t seq,
                           const char* holder, ClaimState& state, ClaimHolder* other,
                           StoreError& error);
  // Looks at the claim of key, taking nothing: kGone, kOwn, kWritten, kLiveElsewhere or kStopped.
  [[nodiscard]] bool LookClaim(const GuardKey& key, std::int64_t run, const char* holder,
                               ClaimState& state, ClaimHolder* other, StoreError& error);
  // Takes over the claim of key that the stopped run other holds: taken unless it changed.
  [[nodiscard]] bool TakeOverClaim(const GuardKey& key, std::int64_t run, std::int64_t seq,
                                   std::int64_t other, bool& taken, StoreError& error);
  // Lets go of run's claim of key, or of all of run's claims.
  [[nodiscard]] bool ReleaseClaim(const GuardKey& key, std::int64_t run, StoreError& error);
  [[nodiscard]] bool ReleaseClaims(std::int64_t run, StoreError& error);
  // The run's claimant row: entered at its start with a lease of leaseSeconds, renewed with the
  // last claimed table whose rows are committed, left at its end.
  [[nodiscard]] bool EnterClaimant(std::int64_t run, const char* holder, int leaseSeconds,
                                   StoreError& error);
  [[nodiscard]] bool RenewClaimant(std::int64_t run, std::int64_t committed, int leaseSeconds,
                                   StoreError& error);
  [[nodiscard]] bool LeaveClaimant(std::int64_t run, StoreError& error);
  // Notes run as the first whose rows are all recorded after their files are durable, unless an
  // earlier run is noted already.
  [[nodiscard]] bool NoteRowOrder(std::int64_t run, StoreError& error);
  // The claims of earlier runs of holder (stopped: run holds their folder's lock) become run's,
  // in its claimed table seq; adopted tells whether there were any.
  [[nodiscard]] bool AdoptClaims(std::int64_t run, const char* holder, std::int64_t seq,
                                 bool& adopted, StoreError& error);
  // A message of another run recorded written with the digest whose row still waits.
  [[nodiscard]] bool FindWrittenPending(const char* sha256, EarlierMessage& earlier, bool& found,
                                        StoreError& error);

  // The export: every message that filter lets through, newest first, with its source and the
  // message it repeats.
  [[nodiscard]] bool StartExport(const ExportFilter& filter, StoreError& error);
  // 1 with the next row's texts in fields (null for NULL; valid until the next call), 0 at the
  // end, -1 on failure.
  [[nodiscard]] int NextExportRow(const char* (&fields)[kExportColumns], StoreError& error);

 private:
  struct Connection;  // SQLite's handles, defined where SQLite is included
  struct ConnectionDeleter {
    void operator()(Connection* connection) const noexcept;
  };
  std::unique_ptr<Connection, ConnectionDeleter> connection_;
};

}  // namespace finvsort::history
