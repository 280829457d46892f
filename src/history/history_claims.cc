// The resend guard's claims: a message's key is claimed for the run before the message is named,
// in the run's write transaction, so that of two runs sharing the history that meet the same
// message only one names it. A claim says written once its run's claimant row says the rows of
// its table are committed, which comes after the flush that made the table's names durable: a
// delivery other runs may trust. When the source's rows move into messages, its claims go.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "core/limits.h"
#include "core/path_builder.h"
#include "core/result_code.h"
#include "history/history.h"
#include "history/history_facts.h"
#include "history/store.h"
#include "history/utf8_text.h"
#include "platform/platform.h"

namespace finvsort::history {
namespace {

// How often a run that waits for another's claim looks again.
constexpr int kClaimPollMilliseconds = 50;

// The guard key of a digest (lower-case hex): its first 128 bits.
GuardKey KeyOfDigest(const char* sha256) {
  GuardKey key;
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < GuardKey::kSize; ++i) {
    key.value[i] =
        static_cast<unsigned char>(nibble(sha256[2 * i]) * 16 + nibble(sha256[2 * i + 1]));
  }
  return key;
}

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

ResultCode History::ClaimMessage(int slot, std::int64_t table, const char* base) {
  const OneThreadAtATime::Entry entry(entered_);
  claimStates_[slot] = ClaimState::kFresh;
  takenOverPaths_[slot][0] = '\0';
  // What was looked up ahead may be out of date: another run's rows may have moved into messages
  // since, which this run's count of changes does not see. Only a lookup after the claim holds.
  absentUntilChange_[slot] = 0;
  const MessageFacts& facts = staged_[slot];
  if (!skipResent_ || !facts.hasDigest) {
    return ResultCode::kOk;
  }
  if (failed_) {
    return ResultCode::kIoFailed;
  }
  StoreError error;
  const GuardKey key = KeyOfDigest(facts.sha256);
  ClaimState state = ClaimState::kFresh;
  Store::ClaimHolder other;
  bool taken = false;
  if (!EnsureTransaction(error) || !store_.Claim(key, run_, table, holder_, state, &other, error)) {
    return WriteFailed(error);
  }
  if (state == ClaimState::kOwn && other.table == adoptedTable_) {
    state = ClaimState::kStopped;  // the stopped run's, taken over at the start
  }
  if (state == ClaimState::kStopped &&
      !store_.TakeOverClaim(key, run_, table, other.run, taken, error)) {
    return WriteFailed(error);
  }
  if (state == ClaimState::kStopped) {
    // (Inside the write transaction no other run changes it meanwhile.)
    state = !taken                             ? ClaimState::kLiveElsewhere
            : FindFileOfStoppedRun(slot, base) ? ClaimState::kWritten
                                               : ClaimState::kTakenOver;
  }
  claimsHeld_ = claimsHeld_ || state == ClaimState::kFresh || taken;
  claimStates_[slot] = state;
  return ResultCode::kOk;
}

// Looks for a file under base (folder and name part, as the stopped run named with the same
// template, which the same bytes give the same part) that holds slot's bytes; its path goes to
// takenOverPaths_. false when there is none.
bool History::FindFileOfStoppedRun(int slot, const char* base) {
  std::size_t folderLength = std::strlen(base);
  while (folderLength > 0 && base[folderLength - 1] != '\\' && base[folderLength - 1] != '/') {
    --folderLength;
  }
  const char* stem = base + folderLength;
  const std::size_t stemLength = std::strlen(stem);
  char pattern[kScratchPathSize + 2];
  if (stemLength == 0 || folderLength + stemLength + 2 > sizeof pattern) {
    return false;
  }
  std::memcpy(pattern, base, folderLength + stemLength);
  std::memcpy(pattern + folderLength + stemLength, "*", 2);
  platform::FolderListing listing;
  if (!listing.Open(pattern)) {
    return false;
  }
  platform::ListingEntry entry;
  platform::Sha256 digest;
  char path[kScratchPathSize];
  while (listing.Next(entry)) {
    const std::size_t nameLength = std::strlen(entry.name);
    if (entry.isFolder || !IsNumberedName(entry.name, stem, stemLength) ||
        folderLength + nameLength >= sizeof path) {
      continue;
    }
    PathBuilder built;
    if (!built.Append(base, folderLength) || !built.Append(entry.name, nameLength)) {
      continue;
    }
    std::memcpy(path, built.c_str(), built.size() + 1);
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

ResultCode History::ReleaseClaim(int slot) {
  const OneThreadAtATime::Entry entry(entered_);
  const ClaimState state = claimStates_[slot];
  if (!skipResent_ || !staged_[slot].hasDigest ||
      (state != ClaimState::kFresh && state != ClaimState::kTakenOver)) {
    return failed_ ? ResultCode::kIoFailed : ResultCode::kOk;
  }
  StoreError error;
  if (failed_ || !EnsureTransaction(error) ||
      !store_.ReleaseClaim(KeyOfDigest(staged_[slot].sha256), run_, error)) {
    return failed_ ? ResultCode::kIoFailed : WriteFailed(error);
  }
  claimStates_[slot] = ClaimState::kGone;
  return ResultCode::kOk;
}

// Lets go of every claim of this run, in the open transaction: its source's rows move into
// messages with it.
bool History::ReleaseAllClaims(StoreError& error) {
  if (!skipResent_ || !claimsHeld_) {
    return true;
  }
  claimsHeld_ = false;
  return store_.ReleaseClaims(run_, error);
}

ResultCode History::AwaitClaim(int slot, std::int64_t table, const char* base, bool& gaveUp) {
  const OneThreadAtATime::Entry entry(entered_);
  gaveUp = false;
  const GuardKey key = KeyOfDigest(staged_[slot].sha256);
  const std::time_t giveUpAt = std::time(nullptr) + std::time_t{3} * kClaimLeaseSeconds;
  for (;;) {
    StoreError error;
    ClaimState state = ClaimState::kLiveElsewhere;
    Store::ClaimHolder other;
    if (!store_.LookClaim(key, run_, holder_, state, &other, error)) {
      return WriteFailed(error);
    }
    if (state == ClaimState::kWritten) {
      claimStates_[slot] = state;
      return ResultCode::kOk;
    }
    if (state != ClaimState::kLiveElsewhere) {
      // Gone, or a stopped run's: claimed here, and shown to other runs at once.
      if (const ResultCode claimed = ClaimMessage(slot, table, base); claimed != ResultCode::kOk) {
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
    if (platform::StopRequested()) {
      // Stopped where a kill would leave it: the message unnamed, its claim that other run's.
      reporter_->ShowText(report::MessageId::kRunStopped, true);
      return ResultCode::kStopped;
    }
    platform::SleepMilliseconds(kClaimPollMilliseconds);
  }
}

ResultCode History::RecordFoundWritten(int slot, const char* path) {
  const OneThreadAtATime::Entry entry(entered_);
  return RecordMessage(staged_[slot], MessageOutcome::kAlreadyWritten, path, 0);
}

ResultCode History::FindWrittenElsewhere(int slot, EarlierMessage& earlier, bool& found) {
  const OneThreadAtATime::Entry entry(entered_);
  found = false;
  StoreError error;
  if (!store_.FindWrittenPending(staged_[slot].sha256, earlier, found, error)) {
    return WriteFailed(error);
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::history
