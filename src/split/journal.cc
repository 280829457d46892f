// The journal of one source file: opened and checked when the file is handled, read ahead as its
// messages are framed again, appended to as they are delivered, removed with the source.
#include "split/journal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/reporter.h"

namespace finvsort::split {
namespace {

constexpr char kFormatLine[] = "finvsort-journal 1";
constexpr char kJournalPrefix[] = "journal-";

// FNV-1a over the name: a fixed-length journal name for a source name of any length. Two names
// with one hash only cost the second file its resume (the identity check tells them apart).
std::uint64_t HashName(const char* name) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char* c = name; *c != '\0'; ++c) {
    hash ^= static_cast<unsigned char>(*c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Paths go on a line as they are, except the bytes that would break the line.
void EncodePath(const char* path, char* out, std::size_t capacity) {
  std::size_t at = 0;
  for (const char* c = path; *c != '\0' && at + 4 < capacity; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == '%') {
      (void)std::snprintf(out + at, 4, "%%%02X", byte);
      at += 3;
    } else {
      out[at++] = *c;
    }
  }
  out[at] = '\0';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

void DecodePath(const char* text, char* out, std::size_t capacity) {
  std::size_t at = 0;
  for (const char* c = text; *c != '\0' && at + 1 < capacity; ++c) {
    if (*c == '%' && HexValue(c[1]) >= 0 && HexValue(c[2]) >= 0) {
      out[at++] = static_cast<char>(HexValue(c[1]) * 16 + HexValue(c[2]));
      c += 2;
    } else {
      out[at++] = *c;
    }
  }
  out[at] = '\0';
}

void FormatIdentity(const platform::FileIdentity& identity, char* out, std::size_t capacity) {
  (void)std::snprintf(out, capacity, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64,
                      identity.device, identity.fileId, identity.size, identity.modified,
                      identity.changed);
}

}  // namespace

void SourceJournal::Open(const config::RunConfig& config, report::Reporter& reporter,
                         const char* sourceName, const platform::FileIdentity& identity) {
  file_.Close();
  identity_ = identity;
  awaitsDurable_ = false;
  readAt_ = 0;
  trustedEnd_ = 0;
  archived_[0] = '\0';
  intent_[0] = '\0';
  haveLine_ = false;
  platform::BootIdentity(boot_, sizeof boot_);
  EncodePath(sourceName, name_, sizeof name_);
  const int folderLength = config::FolderLength(config, config::FolderId::kSource);
  (void)std::snprintf(path_, sizeof path_, "%.*s%s%s%016" PRIx64, folderLength, config.SourceFolder,
                      platform::kReservedNamePrefix, kJournalPrefix, HashName(sourceName));
  int osError = 0;
  if (!file_.Open(path_, false, &osError)) {
    return;  // no journal: nothing of this file was delivered yet
  }
  if (!Scan()) {
    file_.Close();
    reporter.ShowText(report::MessageId::kJournalOfOtherFile, true);
    Remove();
  }
}

bool SourceJournal::NextLine() {
  if (readAt_ >= trustedEnd_) {
    return false;
  }
  int osError = 0;
  const std::ptrdiff_t count = file_.ReadAt(readAt_, line_, sizeof line_ - 1, &osError);
  if (count <= 0) {
    return false;
  }
  char* end = static_cast<char*>(std::memchr(line_, '\n', static_cast<std::size_t>(count)));
  if (end == nullptr) {
    return false;  // a torn last line, or one longer than any the tool writes
  }
  *end = '\0';
  readAt_ += (end - line_) + 1;
  return true;
}

// Checks the header and finds how far the lines count. false when the journal is not one of this
// source file.
bool SourceJournal::Scan() {
  trustedEnd_ = INT64_MAX;
  readAt_ = 0;
  char expected[128];
  FormatIdentity(identity_, expected, sizeof expected);
  if (!NextLine() || std::strcmp(line_, kFormatLine) != 0 || !NextLine() || line_[0] != 'S' ||
      std::strcmp(line_ + 2, expected) != 0) {
    return false;
  }
  platform::FilePosition confirmedEnd = readAt_;  // after the last line that is not an M line
  platform::FilePosition wholeEnd = readAt_;      // after the last whole line
  bool sameBoot = false;
  bool pendingM = false;
  char archived[kPathCapacity] = {};
  char intent[kPathCapacity] = {};
  const platform::FilePosition bodyStart = readAt_;
  while (NextLine()) {
    wholeEnd = readAt_;
    if (line_[0] == 'M') {
      pendingM = true;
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
  std::memcpy(archived_, archived, sizeof archived_);
  std::memcpy(intent_, intent, sizeof intent_);
  int osError = 0;
  platform::FilePosition size = wholeEnd;
  {
    char probe[1];
    if (file_.ReadAt(wholeEnd, probe, 1, &osError) > 0) {
      size = wholeEnd + 1;  // a torn line follows
    }
  }
  if (size > trustedEnd_) {
    (void)file_.Truncate(trustedEnd_, &osError);
  }
  if (!sameBoot) {
    (void)AppendLine('B', boot_, &osError);
  }
  awaitsDurable_ = sameBoot && pendingM;
  readAt_ = bodyStart;
  return true;
}

bool SourceJournal::Delivered(Position position, char* path) {
  if (!file_.IsOpen()) {
    return false;
  }
  for (;;) {
    if (!haveLine_) {
      if (!NextLine()) {
        return false;
      }
      if (line_[0] != 'M') {
        continue;
      }
      char* rest = nullptr;
      linePosition_ = std::strtoll(line_ + 2, &rest, 10);
      if (rest == nullptr || *rest != ' ') {
        continue;
      }
      haveLine_ = true;
    }
    if (linePosition_ > position) {
      return false;  // that message comes later
    }
    haveLine_ = false;
    if (linePosition_ == position) {
      const char* text = std::strchr(line_ + 2, ' ') + 1;
      DecodePath(text, path, kScratchPathSize);
      return true;
    }
  }
}

bool SourceJournal::Create(int* osError) {
  if (!file_.Open(path_, true, osError) || !file_.Truncate(0, osError)) {
    file_.Close();
    return false;
  }
  char line[sizeof name_ + 256];  // the format, identity and boot lines take far less than 256
  char identity[128];
  FormatIdentity(identity_, identity, sizeof identity);
  const int length = std::snprintf(line, sizeof line, "%s\nS %s\nN %s\nB %s\n", kFormatLine,
                                   identity, name_, boot_);
  trustedEnd_ = 0;
  readAt_ = 0;
  return file_.Append(line, static_cast<std::size_t>(length), osError);
}

bool SourceJournal::AppendLine(char kind, const char* text, int* osError) {
  if (!file_.IsOpen() && !Create(osError)) {
    return false;
  }
  // Room for the longest text of a record, which stays within the read buffer of a line.
  char line[sizeof line_];
  const int length = text != nullptr ? std::snprintf(line, sizeof line, "%c %s\n", kind, text)
                                     : std::snprintf(line, sizeof line, "%c\n", kind);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof line) {
    return false;  // cannot happen: paths are far shorter; a cut line would read as torn
  }
  return file_.Append(line, static_cast<std::size_t>(length), osError);
}

bool SourceJournal::RecordMessage(Position position, const char* path, int* osError) {
  char text[kPathCapacity * 3 + 32];
  const int at = std::snprintf(text, sizeof text, "%" PRId64 " ", position);
  EncodePath(path, text + at, sizeof text - static_cast<std::size_t>(at));
  awaitsDurable_ = true;
  return AppendLine('M', text, osError);
}

bool SourceJournal::RecordDurable(int* osError) {
  if (!awaitsDurable_) {
    return true;
  }
  awaitsDurable_ = false;
  // Durable at once, before the next group is named: a power loss then repeats that group alone.
  return AppendLine('G', nullptr, osError) && file_.Sync(osError);
}

bool SourceJournal::RecordArchiveIntent(const char* path, int* osError) {
  char text[kPathCapacity * 3];
  EncodePath(path, text, sizeof text);
  // Durable before the name is tried: after a power loss the name may stand, and then the next
  // run must know to look for it.
  return AppendLine('a', text, osError) && file_.Sync(osError);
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

void RemoveOrphanJournals(const config::RunConfig& config) {
  const auto folderLength =
      static_cast<std::size_t>(config::FolderLength(config, config::FolderId::kSource));
  char path[SourceJournal::kPathCapacity];
  std::memcpy(path, config.SourceFolder, folderLength);
  (void)std::snprintf(path + folderLength, sizeof path - folderLength, "%s%s*",
                      platform::kReservedNamePrefix, kJournalPrefix);
  platform::FolderListing listing;
  if (!listing.Open(path)) {
    return;
  }
  platform::ListingEntry entry;
  while (listing.Next(entry)) {
    if (entry.isFolder || folderLength + std::strlen(entry.name) >= sizeof path) {
      continue;
    }
    std::memcpy(path + folderLength, entry.name, std::strlen(entry.name) + 1);
    char head[SourceJournal::kPathCapacity * 3 + 512] = {};  // up to the end of the name line
    int osError = 0;
    {
      platform::JournalFile journal;
      if (!journal.Open(path, false, &osError) ||
          journal.ReadAt(0, head, sizeof head - 1, &osError) <= 0) {
        continue;
      }
    }
    char* name = std::strstr(head, "\nN ");
    char* end = name == nullptr ? nullptr : std::strchr(name + 3, '\n');
    bool orphan = end == nullptr;  // no name to be found: nothing can resume it
    if (end != nullptr) {
      *end = '\0';
      char source[SourceJournal::kPathCapacity];
      std::memcpy(source, config.SourceFolder, folderLength);
      DecodePath(name + 3, source + folderLength, sizeof source - folderLength);
      orphan = platform::StatPath(source, &osError) == platform::PathKind::kMissing &&
               platform::IsMissing(osError);
    }
    if (orphan) {
      (void)platform::RemoveOwnFile(path, &osError);
    }
  }
}

}  // namespace finvsort::split
