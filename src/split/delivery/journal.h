// The journal of one source file: who the file is and what of it was delivered, so that a run
// after a crash or a failure goes on where the last one stopped instead of writing again.
#pragma once

#include <cstddef>

#include "config/run_config.h"
#include "core/position.h"
#include "core/result_code.h"
#include "platform/platform.h"
#include "report/reporter.h"

namespace finvsort::split {

// The journal lives in the source folder as ~finvsort-journal-<hash of the source name>. Its lines:
//   finvsort-journal 2                 the format
//   S <device> <id> <size> <mtime>     the source's identity: device and id tell which file it
//                                      is; size and time whether it changed since
//   N <name>                           the source file's name
//   B <boot>                           the system boot in which the lines after it were written
//   m <position> <sha256> <device> <id> <path>
//                                      a message, its staged file being that file, is about to be
//                                      given this name (a line for each name tried)
//   M <position> <sha256> <path>       a message (by the position of its declaration, with the
//                                      digest of its bytes as written) was named
//   G                                  every line before the flush that preceded it is durable
//   a <path>                           the archive copy is about to get this name
//   A <path>                           the archive copy has this name, durable with all messages
// An M line is written right after its name is given, and an m line right before each name is
// tried: a run killed between a name and its M line leaves the m line last, and the next run
// counts that message as delivered when the file at that name is the staged file and holds exactly
// its bytes (the m line alone vouches for nothing), so a kill repeats no message. After a power
// loss (another boot) an M line counts only when a G line follows it, since the file system may
// keep the line and lose the name. A line counts for a message only while the source still holds
// the bytes whose digest it gives (the caller checks), so a journal outlives a change of its file:
// a time set, bytes appended, a message rewritten cost only what changed. A line whose bytes
// changed is passed over, and the message's new line comes after the others; the A line of a file
// that changed since counts only as an a line.
//
// The journal fails closed: a source is handled only with a journal that is open, written and the
// run account's own, and once a line cannot be written no further line is tried, so that no
// message is named that the journal could not tell of.
class SourceJournal {
 public:
  static constexpr std::size_t kPathCapacity = 320;
  static constexpr std::size_t kDigestSize = platform::Sha256::kHexSize;

  SourceJournal() = default;
  SourceJournal(const SourceJournal&) = delete;
  SourceJournal& operator=(const SourceJournal&) = delete;

  // Opens the journal of the source file name in the source folder, or creates it with its first
  // lines. A journal of another file (another device or file id, another format, or unreadable) is
  // removed after the notice and a new one made. kOk when the journal is ready; otherwise, after
  // the report, kIoFailed when the disk failed or is full (ENOSPC, EDQUOT, EIO) and kCannotOpen
  // when the fault is the file's own (another account's journal, a folder or other entry at its
  // name): the source must then be left as it is.
  [[nodiscard]] ResultCode Open(const config::RunConfig& config, report::Reporter& reporter,
                                const char* sourceName, const platform::FileIdentity& identity);

  // Whether Open found the journal of an earlier run of this same handling (of this file, its
  // identity matching) rather than making a new one.
  [[nodiscard]] bool Resumed() const { return resumed_; }
  // The archive path when the archive copy was finished by an earlier run, else null.
  [[nodiscard]] const char* ArchivedAs() const {
    return archived_[0] != '\0' ? archived_ : nullptr;
  }
  // The name an earlier run was giving the archive copy when it stopped, else null.
  [[nodiscard]] const char* ArchiveIntent() const { return intent_[0] != '\0' ? intent_ : nullptr; }

  // Whether an earlier run recorded the message whose declaration starts at position; its digest
  // (kDigestSize bytes) and path (kScratchPathSize bytes, a message path with its number and
  // extension) are then copied out. Positions are asked in increasing order.
  [[nodiscard]] bool Delivered(Position position, char* digest, char* path);
  // Whether a later run recorded the position last asked again (its bytes had changed before it):
  // the next such line's digest and path are then copied out, as Delivered does.
  [[nodiscard]] bool DeliveredAgain(char* digest, char* path);
  // Whether the journal's last line was the m line of the message at position, left by a run
  // killed while it gave that name, and the file at that name is the staged file the line tells
  // of: its digest and path are then copied out, as Delivered does. The caller counts the message
  // delivered only when that file also holds exactly its bytes. Asked after Delivered found no M
  // line for the position.
  [[nodiscard]] bool NamedWhenStopped(Position position, char* digest, char* path) const;
  // Whether lines of an earlier run are left that Delivered (or NamedWhenStopped) may still match;
  // once not, both give false for every later position, and only records are written.
  [[nodiscard]] bool MayHoldEarlier() const;

  // The records. false on failure, after which the journal is broken: every later record fails
  // at once with the first failure's error number, and what a failed line left is cut off again.
  [[nodiscard]] bool RecordMessage(Position position, const char* digest, const char* path,
                                   int* osError);
  // The m line before a name is tried.
  [[nodiscard]] bool RecordNameIntent(Position position, const char* digest,
                                      const platform::FileIdentity& staged, const char* path,
                                      int* osError);
  // Sets aside room for the M line of a message whose path is base with a number and extension
  // still to come (and for the G line before them), so that a full disk stops the delivery before
  // a name is given, not after. Call for each message of a group before the group is named.
  [[nodiscard]] bool ReserveMessage(const char* base, int* osError);
  // Sets the room of the ReserveMessage calls since the last one aside at once.
  [[nodiscard]] bool CommitReservation(int* osError);
  // A G line, flushed, when an M line waits for one: the caller has just flushed the names.
  [[nodiscard]] bool RecordDurable(int* osError);
  [[nodiscard]] bool RecordArchiveIntent(const char* path, int* osError);
  [[nodiscard]] bool RecordArchived(const char* path, int* osError);

  // Whether M lines were written since the last G line.
  [[nodiscard]] bool AwaitsDurable() const { return awaitsDurable_; }
  // Whether a record failed: nothing more is delivered from the source.
  [[nodiscard]] bool Broken() const { return brokenError_ != 0; }

  // Removes the journal, once its source is gone (or was replaced).
  void Remove();
  // Removes the journal when it records nothing but its first lines: the source stays, and
  // nothing of it was delivered that a later run would need to know of.
  void RemoveIfUnused();

 private:
  enum class ScanOutcome { kOfThisFile, kOfAnotherFile, kFailed };

  ResultCode Create(report::Reporter& reporter);
  ResultCode Unusable(report::Reporter& reporter, int osError);
  bool RecordNamed(char kind, Position position, const char* digest,
                   const platform::FileIdentity* staged, const char* path, int* osError);
  bool AppendLine(char kind, const char* text, int* osError);
  bool Append(const char* data, std::size_t size, int* osError);
  bool Fail(int osError, int* reported);
  static constexpr std::size_t kLineCapacity = 1024;  // one line, without its line feed
  // The M lines of a stretch of the journal whose positions rise: those of the first run (and of
  // each run that went on where one stopped), then those of each later run that wrote a message
  // again because its bytes had changed. Each stretch is read ahead on its own.
  struct LineRun {
    platform::FilePosition readAt = 0;  // where its next line is read
    platform::FilePosition end = 0;     // where the next stretch starts
    bool held = false;                  // line holds an M line read ahead and not yet matched
    Position position = -1;             // the position of the held line
    char line[kLineCapacity] = {};
  };
  // The first stretch and the latest ones are read; the lines of any between them are passed
  // over (their messages are written once more, never taken for delivered without a line).
  static constexpr int kMaxRuns = 8;

  ScanOutcome Scan(int* osError);
  // Reads the next whole line from at into line; false at end or on failure.
  bool ReadLine(platform::FilePosition& at, platform::FilePosition end, char* line);
  // Reads the next whole line from readAt_ into line_; false at trustedEnd_ or on failure.
  bool NextLine() { return ReadLine(readAt_, trustedEnd_, line_); }
  // Sets the stretches that start at starts (in increasing order) and end at trustedEnd_.
  void SetRuns(const platform::FilePosition* starts, int count);
  // Whether run holds, or reads ahead to, an M line at position (false once its lines pass it).
  bool HoldsLineAt(LineRun& run, Position position);

  char path_[kPathCapacity] = {};
  platform::JournalFile file_;
  platform::FileIdentity identity_;
  char boot_[64] = {};
  bool resumed_ = false;
  bool awaitsDurable_ = false;
  int brokenError_ = 0;                    // the error number of the first failed record, or 0
  bool hasRecords_ = false;                // an M, a or A line counts or was written
  platform::FilePosition end_ = 0;         // the journal's length as written
  platform::FilePosition reserving_ = 0;   // the room the next CommitReservation sets aside
  platform::FilePosition readAt_ = 0;      // where Scan reads its next line
  platform::FilePosition trustedEnd_ = 0;  // lines from here on do not count (and are cut off)
  char archived_[kPathCapacity] = {};
  char intent_[kPathCapacity] = {};
  // The m line that the journal ended with, its message not named as far as the journal knows.
  char stoppedLine_[kLineCapacity] = {};
  Position stoppedAt_ = -1;  // its position, or -1 for none
  // The source file's name, encoded for its line: each byte may take three there, so that no name
  // is cut short (a cut name would make the journal look like an orphan of no file).
  char name_[kPathCapacity * 3] = {};
  char line_[kLineCapacity] = {};  // the line that Scan reads
  LineRun runs_[kMaxRuns];
  int runCount_ = 0;
  int candidate_ = 0;  // the stretch that DeliveredAgain asks next
  Position asked_ = -1;
};

// Removes the journals in the source folder whose source file is gone (a run stopped between
// removing the source and its journal), after one flush of the source folder's file system: the
// removal of the source is durable before its journal goes, so that a power loss cannot bring the
// source back without it. Call under the lock, before any source is handled.
void RemoveOrphanJournals(const config::RunConfig& config);

}  // namespace finvsort::split
