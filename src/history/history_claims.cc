// The resend guard's claims: a message's key is claimed for the run before the message is named,
// in the run's write transaction, so that of two runs sharing the history that meet the same
// message only one names it. The claim says written once the message's row is recorded, and is
// committed with the rows, after the flush that made the message's name durable: a claim that
// says written is a delivery another run may trust. A run that stopped leaves its claims not
// written; their lease runs out, and the run that takes one over looks for the file the stopped
// run may have named before it names the message itself.
#include <cstring>
#include <ctime>

#include "history/history.h"
#include "history/utf8_text.h"

namespace finvsort::history {
namespace {

// The kind of key the guard claims today: the digest of the message's bytes.
constexpr char kBytesKey[] = "sha256";

// How often a run that waits for another's claim looks again.
constexpr int kClaimPollMilliseconds = 50;

// Whether name is stem + ".xml" or stem + "_" + digits + ".xml": a name the naming gives stem.
bool IsNumberedName(const char* name, const char* stem, std::size_t stemLength) {
  if (std::strncmp(name, stem, stemLength) != 0) {
    return false;
  }
  const char* rest = name + stemLength;
  if (*rest == '_') {
    ++rest;
    const char* digits = rest;
    while (*rest >= '0' && *rest <= '9') {
      ++rest;
    }
    if (rest == digits) {
      return false;
    }
  }
  return std::strcmp(rest, ".xml") == 0;
}

}  // namespace

ResultCode History::ClaimMessage(int slot, const char* base) {
  claimStates_[slot] = ClaimState::kFresh;
  takenOverPaths_[slot][0] = '\0';
  const MessageFacts& facts = staged_[slot];
  if (!skipResent_ || !facts.hasDigest) {
    return ResultCode::kOk;
  }
  if (failed_) {
    return ResultCode::kIoFailed;
  }
  StoreError error;
  char baseText[kPathTextSize];
  char earlierBase[512];
  ClaimState state = ClaimState::kFresh;
  if (!EnsureTransaction(error) ||
      !store_.Claim(kBytesKey, facts.sha256, Store::Claimant{run_, holder_},
                    StoredText(base, baseText, sizeof baseText), kClaimLeaseSeconds, state,
                    earlierBase, error)) {
    return WriteFailed(error);
  }
  if (state == ClaimState::kTakenOver && FindFileOfStoppedRun(slot, earlierBase)) {
    // The stopped run named it: its file is the delivery, which this run records for the key.
    if (!store_.MarkClaimWritten(kBytesKey, facts.sha256, run_, error)) {
      return WriteFailed(error);
    }
    state = ClaimState::kWritten;
  }
  claimStates_[slot] = state;
  return ResultCode::kOk;
}

// Looks for a file named as the stopped run named under earlierBase (UTF-8, as stored) that holds
// slot's bytes; its path goes to takenOverPaths_. false when there is none.
bool History::FindFileOfStoppedRun(int slot, const char* earlierBase) {
  char base[kScratchPathSize];
  FromUtf8ToLatin9(earlierBase, base, sizeof base);
  std::size_t folderLength = std::strlen(base);
  while (folderLength > 0 && base[folderLength - 1] != '\\' && base[folderLength - 1] != '/') {
    --folderLength;
  }
  const char* stem = base + folderLength;
  const std::size_t stemLength = std::strlen(stem);
  char pattern[kScratchPathSize + 8];
  if (stemLength == 0 || std::strlen(base) + 2 >= sizeof pattern) {
    return false;
  }
  std::memcpy(pattern, base, std::strlen(base));
  std::memcpy(pattern + std::strlen(base), "*", 2);
  platform::FolderListing listing;
  if (!listing.Open(pattern)) {
    return false;
  }
  platform::ListingEntry entry;
  platform::Sha256 digest;
  char path[kScratchPathSize];
  while (listing.Next(entry)) {
    if (entry.isFolder || !IsNumberedName(entry.name, stem, stemLength) ||
        folderLength + std::strlen(entry.name) >= sizeof path) {
      continue;
    }
    std::memcpy(path, base, folderLength);
    std::memcpy(path + folderLength, entry.name, std::strlen(entry.name) + 1);
    platform::InputFile file;
    int osError = 0;
    if (file.OpenUnlessBeingWritten(path, &osError) != platform::InputFile::OpenOutcome::kOpened ||
        !digest.Start()) {
      continue;
    }
    std::ptrdiff_t count = 0;
    while ((count = file.Read(claimBuffer_, sizeof claimBuffer_, &osError)) > 0) {
      digest.Update(claimBuffer_, static_cast<std::size_t>(count));
    }
    char hex[platform::Sha256::kHexSize];
    if (count == 0 && digest.Finish(hex) && std::strcmp(hex, staged_[slot].sha256) == 0) {
      std::memcpy(takenOverPaths_[slot], path, sizeof path);
      return true;
    }
  }
  return false;
}

ResultCode History::ReleaseClaims() {
  if (!skipResent_ || failed_) {
    return failed_ ? ResultCode::kIoFailed : ResultCode::kOk;
  }
  StoreError error;
  if (!EnsureTransaction(error) || !store_.ReleaseClaims(run_, error)) {
    return WriteFailed(error);
  }
  return ResultCode::kOk;
}

ResultCode History::AwaitClaim(int slot, const char* base, bool& gaveUp) {
  gaveUp = false;
  const MessageFacts& facts = staged_[slot];
  const std::time_t giveUpAt = std::time(nullptr) + 3 * kClaimLeaseSeconds;
  for (;;) {
    StoreError error;
    ClaimState state = ClaimState::kLiveElsewhere;
    if (!store_.LookClaim(kBytesKey, facts.sha256, Store::Claimant{run_, holder_}, state, error)) {
      return WriteFailed(error);
    }
    if (state == ClaimState::kWritten) {
      claimStates_[slot] = state;
      return ResultCode::kOk;
    }
    if (state != ClaimState::kLiveElsewhere) {
      // Let go, or its run stopped: claimed here, in a transaction committed at once.
      if (const ResultCode claimed = ClaimMessage(slot, base); claimed != ResultCode::kOk) {
        return claimed;
      }
      if (const ResultCode committed = CommitGroup(); committed != ResultCode::kOk) {
        return committed;
      }
      if (claimStates_[slot] != ClaimState::kLiveElsewhere) {
        return ResultCode::kOk;
      }
    }
    if (std::time(nullptr) >= giveUpAt) {
      gaveUp = true;
      return ResultCode::kOk;
    }
    platform::SleepMilliseconds(kClaimPollMilliseconds);
  }
}

bool History::MarkClaimWritten(const MessageFacts& facts, MessageOutcome outcome,
                               StoreError& error) {
  // A message found delivered before records its key too: that delivery is the key's record.
  if (!skipResent_ || !facts.hasDigest || outcome == MessageOutcome::kIncomplete) {
    return true;
  }
  return store_.MarkClaimWritten(kBytesKey, facts.sha256, run_, error);
}

ResultCode History::RecordFoundWritten(int slot, const char* path) {
  return RecordMessage(staged_[slot], MessageOutcome::kAlreadyWritten, path, 0);
}

ResultCode History::FindWrittenElsewhere(int slot, EarlierMessage& earlier, bool& found) {
  found = false;
  StoreError error;
  if (!store_.FindWrittenPending(staged_[slot].sha256, earlier, found, error)) {
    return WriteFailed(error);
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::history
