// The journal of one source file: who the file is and what of it was delivered, so that a run
// after a crash or a failure goes on where the last one stopped instead of writing again.
#pragma once

#include <cstddef>

#include "config/run_config.h"
#include "core/result_code.h"
#include "platform/platform.h"
#include "report/reporter.h"

namespace finvsort::split {

// The journal lives in the source folder as ~finvsort-journal-<hash of the source name>. Its lines:
//   finvsort-journal 1                 the format
//   S <device> <id> <size> <mtime> <ctime>   the source's identity
//   N <name>                           the source file's name
//   B <boot>                           the system boot in which the lines after it were written
//   M <position> <path>                a message (by the position of its declaration) was named
//   G                                  every line before the flush that preceded it is durable
//   a <path>                           the archive copy is about to get this name
//   A <path>                           the archive copy has this name, durable with all messages
// An M line is written right after its name is given, so a killed run repeats at most the one
// message being named. After a power loss (another boot) an M line counts only when a G line
// follows it, since the file system may keep the line and lose the name.
class SourceJournal {
 public:
  static constexpr std::size_t kPathCapacity = 320;

  SourceJournal() = default;
  SourceJournal(const SourceJournal&) = delete;
  SourceJournal& operator=(const SourceJournal&) = delete;

  // Looks for the journal of the source file name in the source folder. A journal of another
  // file (identity not matching, or unreadable) is removed after the notice. Never fails: a
  // journal that cannot be read is as good as none.
  void Open(const config::RunConfig& config, report::Reporter& reporter, const char* sourceName,
            const platform::FileIdentity& identity);

  // The archive path when the archive copy was finished by an earlier run, else null.
  [[nodiscard]] const char* ArchivedAs() const {
    return archived_[0] != '\0' ? archived_ : nullptr;
  }
  // The name an earlier run was giving the archive copy when it stopped, else null.
  [[nodiscard]] const char* ArchiveIntent() const { return intent_[0] != '\0' ? intent_ : nullptr; }

  // Whether the message whose declaration starts at position was delivered by an earlier run;
  // its path is then copied into path (kScratchPathSize bytes, a message path with its number and
  // extension). Positions are asked in increasing order.
  [[nodiscard]] bool Delivered(Position position, char* path);

  // The records; each creates the journal when it does not exist yet. false on failure.
  [[nodiscard]] bool RecordMessage(Position position, const char* path, int* osError);
  // A G line, flushed, when an M line waits for one: the caller has just flushed the names.
  [[nodiscard]] bool RecordDurable(int* osError);
  [[nodiscard]] bool RecordArchiveIntent(const char* path, int* osError);
  [[nodiscard]] bool RecordArchived(const char* path, int* osError);

  // Whether M lines were written since the last G line.
  [[nodiscard]] bool AwaitsDurable() const { return awaitsDurable_; }

  // Removes the journal, once its source is gone (or was replaced).
  void Remove();

 private:
  bool Create(int* osError);
  bool AppendLine(char kind, const char* text, int* osError);
  bool Scan();
  // Reads the next whole line from readAt_ into line_; false at trustedEnd_ or on failure.
  bool NextLine();

  char path_[kPathCapacity] = {};
  platform::JournalFile file_;
  platform::FileIdentity identity_;
  char boot_[64] = {};
  bool awaitsDurable_ = false;
  platform::FilePosition readAt_ = 0;      // where the next M line is looked for
  platform::FilePosition trustedEnd_ = 0;  // lines from here on do not count (and are cut off)
  char archived_[kPathCapacity] = {};
  char intent_[kPathCapacity] = {};
  // The source file's name, encoded for its line: each byte may take three there, so that no name
  // is cut short (a cut name would make the journal look like an orphan of no file).
  char name_[kPathCapacity * 3] = {};
  char line_[1024] = {};   // one line of the journal, without its line feed
  bool haveLine_ = false;  // line_ holds an M line read ahead and not yet matched
  Position linePosition_ = -1;
};

// Removes the journals in the source folder whose source file is gone (a run stopped between
// removing the source and its journal). Call under the lock, before any source is handled.
void RemoveOrphanJournals(const config::RunConfig& config);

}  // namespace finvsort::split
