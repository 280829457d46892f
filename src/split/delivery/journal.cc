// The journal of one source file: opened and checked when the file is handled, read ahead as its
// messages are framed again, appended to as they are delivered, removed with the source.
#include "split/delivery/journal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/limits.h"
#include "report/messages.h"
#include "report/reporter.h"
#include "split/delivery/journal_text.h"

namespace finvsort::split {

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
