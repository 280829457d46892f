// The staged-file tables of the delivery: each message is written into a staged file that no name
// shows and waits in its table's slot, with its folder, name part, position and digest, until its
// group is flushed and named. Fixed tables, so that memory stays bounded whatever the batch.
#pragma once

#include <cstdint>

#include "config/run_config.h"
#include "core/limits.h"
#include "core/message_kind.h"
#include "core/result_code.h"
#include "platform/platform.h"

namespace finvsort::split {

// Messages staged before one flush names them all.
inline constexpr int kDeliveryGroupSize = 512;
// Tables at once: one staged while the one before is flushed and named by the naming thread and
// the history rows of the one before that are recorded by the scribe.
inline constexpr int kGroupsInFlight = 3;

struct StagedMessage {
  platform::StagedFile file;
  char base[kFolderBufferSize] = {};  // folder and name part, without number and extension
  int nameEnd = 0;                    // bytes of base
  config::FolderId folder = config::FolderId::kFinvoice;
  MessageKind kind = MessageKind::kFinvoice;
  Position position = -1;  // the declaration's position, the message's key in the journal
  char digest[platform::Sha256::kHexSize] = {};  // of the bytes written, for the journal
  platform::FileIdentity identity;               // of the staged file, for the journal's m line
  char named[kScratchPathSize] = {};             // the name given, while its history row waits
  bool resent = false;                           // dropped by the resend guard, its row waiting
  bool found = false;        // named by a run that stopped, at named: its row waiting
  std::int64_t repeats = 0;  // then the row it repeats (-1 - position: one that waits too)
  // Found by the guard's lookahead to share its digest with no other message of its table: the
  // naming then neither searches nor notes it among the table's named digests.
  bool aloneInTable = false;
};

// One table of staged messages, filled in framing order. Its owners in turn: the splitter's
// thread while it stages into it; once handed, the scribe (claimed, claimedTable, each message's
// aloneInTable) until it releases the naming thread, and the naming thread (the rest) until the
// splitter waits for it; then the scribe again for its rows (rowsWaiting, recorded, named and each
// message's named, resent, found and repeats) while the next table flies.
struct StagedGroup {
  StagedMessage messages[kDeliveryGroupSize];
  int count = 0;                  // filled slots
  int named = 0;                  // messages named by the last naming, from the first on
  bool rowsWaiting = false;       // whether their history rows wait to be recorded after the naming
  int recorded = 0;               // with rowsWaiting, the rows recorded already, from the first on
  bool claimed = false;           // with the guard, whether its keys were claimed ahead
  std::int64_t claimedTable = 0;  // with the guard, the history's number of its claims

  // Discards the staged files from from on; the table is empty again.
  void Drop(int from) {
    for (int i = from; i < count; ++i) {
      messages[i].file.Discard();
    }
    count = 0;
    claimed = false;
  }
};

// The tables, one of them being staged into. Which thread may touch which table is the
// pipeline's to say (delivery_pipeline.h): the staging one is the splitter's.
class StagingTables {
 public:
  // The history's slot of a message: its table and its place there.
  [[nodiscard]] static int SlotOf(int table, int index) {
    return table * kDeliveryGroupSize + index;
  }

  [[nodiscard]] StagedGroup& Table(int table) { return groups_[table]; }
  [[nodiscard]] int StagingIndex() const { return staging_; }
  [[nodiscard]] StagedGroup& Staging() { return groups_[staging_]; }
  // The slot that the message being staged fills.
  [[nodiscard]] StagedMessage& Next() {
    return groups_[staging_].messages[groups_[staging_].count];
  }
  // The full table is handed on and the next one staged into: the handed table's index.
  int HandOn() {
    const int handed = staging_;
    staging_ = (staging_ + 1) % kGroupsInFlight;
    return handed;
  }

 private:
  StagedGroup groups_[kGroupsInFlight];
  int staging_ = 0;
};

}  // namespace finvsort::split
