// The journal of one source file: opened and checked when the file is handled, read ahead as its
// messages are framed again, appended to as they are delivered, removed with the source.
#include "split/delivery/journal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/reporter.h"
#include "split/delivery/journal_text.h"

namespace finvsort::split {
namespace {

// Version 2 gives each message's digest and leaves the status change time out of the identity. A
// journal of version 1 reads as another file's: its lines cannot be checked against the bytes.
constexpr char kFormatLine[] = "finvsort-journal 2";
void FormatIdentity(const platform::FileIdentity& identity, char* out, std::size_t capacity) {
  (void)std::snprintf(out, capacity, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64,
                      identity.device, identity.fileId, identity.size, identity.modified);
}

// The part of an identity line that tells which file it is (device and file id, and the blank
// after them); the size and time after it only tell whether the file changed since.
std::size_t FileLength(const char* identityText) {
  const char* blank = std::strchr(identityText, ' ');
  blank = blank != nullptr ? std::strchr(blank + 1, ' ') : nullptr;
  return blank != nullptr ? static_cast<std::size_t>(blank - identityText) + 1 : 0;
}

// Whether text starts with a digest as the journal writes it: 64 lower-case hex digits, a blank.
bool StartsWithDigest(const char* text) {
  for (std::size_t i = 0; i + 1 < SourceJournal::kDigestSize; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[SourceJournal::kDigestSize - 1] == ' ';
}

}  // namespace

ResultCode SourceJournal::Open(const config::RunConfig& config, report::Reporter& reporter,
                               const char* sourceName, const platform::FileIdentity& identity) {
  file_.Close();
  identity_ = identity;
  resumed_ = false;
  awaitsDurable_ = false;
  brokenError_ = 0;
  hasRecords_ = false;
  end_ = 0;
  readAt_ = 0;
  trustedEnd_ = 0;
  archived_[0] = '\0';
  intent_[0] = '\0';
  runCount_ = 0;
  candidate_ = 0;
  platform::BootIdentity(boot_, sizeof boot_);
  EncodePath(sourceName, name_, sizeof name_);
  const int folderLength = config::FolderLength(config, config::FolderId::kSource);
  (void)std::snprintf(path_, sizeof path_, "%.*s%s%s%016" PRIx64, folderLength, config.SourceFolder,
                      platform::kReservedNamePrefix, kJournalPrefix, HashName(sourceName));
  int osError = 0;
  if (!file_.Open(path_, false, &osError)) {
    // No journal yet: nothing of this file was delivered. Anything else standing under its name
    // (a folder, a link, a file that cannot be opened) is no journal of this run's and stays.
    return platform::IsMissing(osError) ? Create(reporter) : Unusable(reporter, osError);
  }
  if (!file_.IsOwnedByThisAccount()) {
    // Another account's lines are never trusted, and its file is not the tool's to remove.
    file_.Close();
    reporter.ShowText(report::MessageId::kJournalOfOtherAccount, true);
    return ResultCode::kCannotOpen;
  }
  switch (Scan(&osError)) {
  case ScanOutcome::kOfThisFile:
    resumed_ = true;
    return ResultCode::kOk;
  case ScanOutcome::kFailed:
    file_.Close();
    return Unusable(reporter, osError);
  case ScanOutcome::kOfAnotherFile:
    break;
  }
  file_.Close();
  reporter.ShowText(report::MessageId::kJournalOfOtherFile, true);
  if (!platform::RemoveOwnFile(path_, &osError)) {
    return Unusable(reporter, osError);
  }
  return Create(reporter);
}

// Reports a journal that cannot be had and tells whose fault that is.
ResultCode SourceJournal::Unusable(report::Reporter& reporter, int osError) {
  reporter.ShowFailure(osError, true, report::MessageId::kJournalNotWritten);
  return platform::IsStorageFault(osError) ? ResultCode::kIoFailed : ResultCode::kCannotOpen;
}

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

ResultCode SourceJournal::Create(report::Reporter& reporter) {
  int osError = 0;
  if (!file_.Open(path_, true, &osError)) {
    return Unusable(reporter, osError);
  }
  char line[sizeof name_ + 256];  // the format, identity and boot lines take far less than 256
  char identity[128];
  FormatIdentity(identity_, identity, sizeof identity);
  const int length = std::snprintf(line, sizeof line, "%s\nS %s\nN %s\nB %s\n", kFormatLine,
                                   identity, name_, boot_);
  trustedEnd_ = 0;
  readAt_ = 0;
  end_ = 0;
  runCount_ = 0;
  if (!Append(line, static_cast<std::size_t>(length), &osError)) {
    // A journal without its first lines would only read as another file's next time.
    file_.Close();
    int ignored = 0;
    (void)platform::RemoveOwnFile(path_, &ignored);
    brokenError_ = 0;
    return Unusable(reporter, osError);
  }
  return ResultCode::kOk;
}

// Marks the journal broken with the first failure's error number, which *reported gets. false.
bool SourceJournal::Fail(int osError, int* reported) {
  if (brokenError_ == 0) {
    brokenError_ = osError != 0 ? osError : EIO;
  }
  *reported = brokenError_;
  return false;
}

bool SourceJournal::Append(const char* data, std::size_t size, int* osError) {
  if (Broken()) {
    *osError = brokenError_;
    return false;
  }
  if (!file_.Append(data, size, osError)) {
    // A line torn by a full disk is cut off again, so that nothing runs on from it.
    int ignored = 0;
    (void)file_.Truncate(end_, &ignored);
    return Fail(*osError, osError);
  }
  end_ += static_cast<platform::FilePosition>(size);
  return true;
}

bool SourceJournal::AppendLine(char kind, const char* text, int* osError) {
  // Room for the longest text of a record, which stays within the read buffer of a line.
  char line[sizeof line_];
  const int length = text != nullptr ? std::snprintf(line, sizeof line, "%c %s\n", kind, text)
                                     : std::snprintf(line, sizeof line, "%c\n", kind);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof line) {
    return Fail(EINVAL, osError);  // cannot happen: paths are far shorter
  }
  return Append(line, static_cast<std::size_t>(length), osError);
}

bool SourceJournal::RecordMessage(Position position, const char* digest, const char* path,
                                  int* osError) {
  return RecordNamed('M', position, digest, nullptr, path, osError);
}

bool SourceJournal::RecordNameIntent(Position position, const char* digest,
                                     const platform::FileIdentity& staged, const char* path,
                                     int* osError) {
  return RecordNamed('m', position, digest, &staged, path, osError);
}

bool SourceJournal::RecordNamed(char kind, Position position, const char* digest,
                                const platform::FileIdentity* staged, const char* path,
                                int* osError) {
  char text[kPathCapacity * 3 + 80 + kDigestSize];
  const int at = staged == nullptr
                     ? std::snprintf(text, sizeof text, "%" PRId64 " %s ", position, digest)
                     : std::snprintf(text, sizeof text, "%" PRId64 " %s %" PRIu64 " %" PRIu64 " ",
                                     position, digest, staged->device, staged->fileId);
  EncodePath(path, text + at, sizeof text - static_cast<std::size_t>(at));
  awaitsDurable_ = true;
  hasRecords_ = true;  // also when the line fails: part of it may stand
  return AppendLine(kind, text, osError);
}

bool SourceJournal::ReserveMessage(const char* base, int* osError) {
  if (Broken()) {
    *osError = brokenError_;
    return false;
  }
  // "M ", a position of up to 19 digits, the digest, two blanks, the path with a number of up to
  // five digits and an extension of up to four bytes, the line feed; for the first, the G line.
  constexpr platform::FilePosition kFixedPart = 2 + 19 + 64 + 2 + 10 + 1;
  // Twice: the m line before the name (with the staged file's device and id, up to 20 digits
  // each and their blanks) and the M line after it.
  reserving_ += 2 * (kFixedPart + static_cast<platform::FilePosition>(EncodedLength(base))) + 42 +
                (reserving_ == 0 ? 2 : 0);
  return true;
}

bool SourceJournal::CommitReservation(int* osError) {
  const platform::FilePosition size = reserving_;
  reserving_ = 0;
  if (Broken()) {
    *osError = brokenError_;
    return false;
  }
  return size == 0 || file_.Reserve(end_, size, osError) || Fail(*osError, osError);
}

bool SourceJournal::RecordDurable(int* osError) {
  if (Broken()) {
    *osError = brokenError_;
    return false;
  }
  if (!awaitsDurable_) {
    return true;
  }
  awaitsDurable_ = false;
  // Durable at once, before the next group is named: a power loss then repeats that group alone.
  if (!AppendLine('G', nullptr, osError)) {
    return false;
  }
  return file_.Sync(osError) || Fail(*osError, osError);
}

bool SourceJournal::RecordArchiveIntent(const char* path, int* osError) {
  char text[kPathCapacity * 3];
  EncodePath(path, text, sizeof text);
  hasRecords_ = true;
  // Durable before the name is tried: after a power loss the name may stand, and then the next
  // run must know to look for it.
  if (!AppendLine('a', text, osError)) {
    return false;
  }
  return file_.Sync(osError) || Fail(*osError, osError);
}

bool SourceJournal::RecordArchived(const char* path, int* osError) {
  char text[kPathCapacity * 3];
  EncodePath(path, text, sizeof text);
  return AppendLine('A', text, osError);
}

void SourceJournal::Remove() {
  file_.Close();
  int osError = 0;
  (void)platform::RemoveOwnFile(path_, &osError);
}

void SourceJournal::RemoveIfUnused() {
  if (file_.IsOpen() && !hasRecords_) {
    Remove();
  }
}

}  // namespace finvsort::split
