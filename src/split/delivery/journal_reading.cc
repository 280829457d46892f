// Reading a journal: its lines checked when it is opened, then read ahead stretch by stretch as the
// source's messages are framed again, and the m line a killed run left last.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "split/delivery/journal.h"
#include "split/delivery/journal_text.h"

namespace finvsort::split {

bool SourceJournal::ReadLine(platform::FilePosition& at, platform::FilePosition end, char* line) {
  if (at >= end) {
    return false;
  }
  int osError = 0;
  const std::ptrdiff_t count = file_.ReadAt(at, line, kLineCapacity - 1, &osError);
  if (count <= 0) {
    return false;
  }
  char* feed = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(count)));
  if (feed == nullptr) {
    return false;  // a torn last line, or one longer than any the tool writes
  }
  *feed = '\0';
  at += (feed - line) + 1;
  return true;
}

void SourceJournal::SetRuns(const platform::FilePosition* starts, int count) {
  runCount_ = 0;
  for (int i = 0; i < count && starts[i] < trustedEnd_; ++i) {
    LineRun& run = runs_[runCount_++];
    run.readAt = starts[i];
    run.held = false;
  }
  for (int i = 0; i < runCount_; ++i) {
    runs_[i].end = i + 1 < runCount_ ? runs_[i + 1].readAt : trustedEnd_;
  }
}

// Checks the header, finds how far the lines count and cuts off the rest.
SourceJournal::ScanOutcome SourceJournal::Scan(int* osError) {
  trustedEnd_ = INT64_MAX;
  readAt_ = 0;
  char expected[128];
  FormatIdentity(identity_, expected, sizeof expected);
  const std::size_t fileLength = FileLength(expected);
  // The same file, also when it grew or its time was set since: each M line is then proved by
  // the digest of its bytes alone. Another file (a new upload under the name) is not this one.
  if (!NextLine() || std::strcmp(line_, kFormatLine) != 0 || !NextLine() || line_[0] != 'S' ||
      std::strncmp(line_ + 2, expected, fileLength) != 0) {
    return ScanOutcome::kOfAnotherFile;
  }
  const bool unchanged = std::strcmp(line_ + 2, expected) == 0;
  platform::FilePosition confirmedEnd = readAt_;  // after the last line that is not an M line
  platform::FilePosition wholeEnd = readAt_;      // after the last whole line
  bool sameBoot = false;
  bool pendingM = false;
  char archived[kPathCapacity] = {};
  char intent[kPathCapacity] = {};
  // Where each stretch of rising positions starts: the first, and the latest ones after it.
  platform::FilePosition starts[kMaxRuns] = {readAt_};
  int startCount = 1;
  Position lastPosition = -1;
  bool records = false;
  stoppedAt_ = -1;
  for (platform::FilePosition lineStart = readAt_; NextLine(); lineStart = readAt_) {
    wholeEnd = readAt_;
    records = records || line_[0] == 'M' || line_[0] == 'm' || line_[0] == 'a' || line_[0] == 'A';
    stoppedAt_ = -1;
    if (line_[0] == 'm') {
      // Confirms nothing, as an M line; it counts only when it is the last line.
      char* rest = nullptr;
      const Position position = std::strtoll(line_ + 2, &rest, 10);
      if (rest != nullptr && *rest == ' ' && StartsWithDigest(rest + 1)) {
        stoppedAt_ = position;
        std::memcpy(stoppedLine_, line_, sizeof stoppedLine_);
      }
      pendingM = true;
      continue;
    }
    if (line_[0] == 'M') {
      pendingM = true;
      const Position position = std::strtoll(line_ + 2, nullptr, 10);
      if (position <= lastPosition) {
        if (startCount == kMaxRuns) {
          std::memmove(starts + 1, starts + 2, sizeof starts[0] * (kMaxRuns - 2));
          --startCount;
        }
        starts[startCount++] = lineStart;
      }
      lastPosition = position;
      continue;
    }
    pendingM = false;
    if (line_[0] == 'B') {
      sameBoot = boot_[0] != '\0' && std::strcmp(line_ + 2, boot_) == 0;
    } else if (line_[0] == 'a') {
      DecodePath(line_ + 2, intent, sizeof intent);
    } else if (line_[0] == 'A') {
      DecodePath(line_ + 2, archived, sizeof archived);
    }
    confirmedEnd = readAt_;
  }
  // A line written in this boot stands: the page cache kept it together with the name it tells
  // of. From another boot only what a flush confirmed counts.
  trustedEnd_ = sameBoot ? wholeEnd : confirmedEnd;
  if (!sameBoot) {
    stoppedAt_ = -1;  // after a power loss only what a flush confirmed counts, and m lines never do
  }
  // (A line cut off below may have made records true: the journal then merely stays.)
  hasRecords_ = records;
  if (!unchanged && archived[0] != '\0') {
    // The copy was finished from bytes the file may no longer hold, and the messages of the bytes
    // it holds now are not all known to be delivered: it counts only as a name being given, which
    // is taken after the split when the copy holds the file's bytes as they are now.
    std::memcpy(intent, archived, sizeof intent);
    archived[0] = '\0';
  }
  std::memcpy(archived_, archived, sizeof archived_);
  std::memcpy(intent_, intent, sizeof intent_);
  platform::FilePosition size = wholeEnd;
  {
    char probe[1];
    int ignored = 0;
    if (file_.ReadAt(wholeEnd, probe, 1, &ignored) > 0) {
      size = wholeEnd + 1;  // a torn line follows
    }
  }
  // The lines that do not count must go before any other is added: a B line of this boot after
  // them would make a later run of this boot trust them.
  if (size > trustedEnd_ && !file_.Truncate(trustedEnd_, osError)) {
    return ScanOutcome::kFailed;
  }
  end_ = trustedEnd_;
  if (!sameBoot && !AppendLine('B', boot_, osError)) {
    return ScanOutcome::kFailed;
  }
  awaitsDurable_ = sameBoot && pendingM;
  SetRuns(starts, startCount);
  return ScanOutcome::kOfThisFile;
}

bool SourceJournal::HoldsLineAt(LineRun& run, Position position) {
  for (;;) {
    if (!run.held) {
      if (!ReadLine(run.readAt, run.end, run.line)) {
        return false;
      }
      if (run.line[0] != 'M') {
        continue;
      }
      char* rest = nullptr;
      run.position = std::strtoll(run.line + 2, &rest, 10);
      if (rest == nullptr || *rest != ' ' || !StartsWithDigest(rest + 1)) {
        continue;
      }
      run.held = true;
    }
    if (run.position > position) {
      return false;  // that message comes later
    }
    if (run.position == position) {
      return true;
    }
    run.held = false;
  }
}

bool SourceJournal::Delivered(Position position, char* digest, char* path) {
  asked_ = position;
  candidate_ = 0;
  return DeliveredAgain(digest, path);
}

bool SourceJournal::DeliveredAgain(char* digest, char* path) {
  if (!file_.IsOpen() || Broken()) {
    return false;
  }
  while (candidate_ < runCount_) {
    LineRun& run = runs_[candidate_++];
    if (HoldsLineAt(run, asked_)) {
      run.held = false;
      const char* text = std::strchr(run.line + 2, ' ') + 1;
      std::memcpy(digest, text, kDigestSize - 1);
      digest[kDigestSize - 1] = '\0';
      DecodePath(text + kDigestSize, path, kScratchPathSize);
      return true;
    }
  }
  return false;
}

bool SourceJournal::NamedWhenStopped(Position position, char* digest, char* path) const {
  if (stoppedAt_ != position || !file_.IsOpen() || Broken()) {
    return false;
  }
  const char* text = std::strchr(stoppedLine_ + 2, ' ') + 1;
  char* rest = nullptr;
  platform::FileIdentity staged;
  staged.device = std::strtoull(text + kDigestSize, &rest, 10);
  if (rest == nullptr || *rest != ' ') {
    return false;
  }
  staged.fileId = std::strtoull(rest + 1, &rest, 10);
  if (rest == nullptr || *rest != ' ') {
    return false;
  }
  DecodePath(rest + 1, path, kScratchPathSize);
  platform::FileIdentity named;
  int osError = 0;
  if (!platform::IdentityOfPath(path, &named, &osError) || named.device != staged.device ||
      named.fileId != staged.fileId) {
    return false;  // not named, or the name is another file's (one taken before the try)
  }
  std::memcpy(digest, text, kDigestSize - 1);
  digest[kDigestSize - 1] = '\0';
  return true;
}

bool SourceJournal::MayHoldEarlier() const {
  if (stoppedAt_ >= 0 && asked_ < stoppedAt_) {
    return true;
  }
  for (int i = 0; i < runCount_; ++i) {
    if (runs_[i].held || runs_[i].readAt < runs_[i].end) {
      return true;
    }
  }
  return false;
}

}  // namespace finvsort::split
