// The journals whose source file is gone: left by a run stopped between removing a source and
// removing its journal, and removed by the next run before it handles any source.
#include <cstdio>
#include <cstring>

#include "config/run_config.h"
#include "platform/platform.h"
#include "split/delivery/journal.h"
#include "split/delivery/journal_text.h"

namespace finvsort::split {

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
  bool removalsDurable = false;  // the source folder's file system was flushed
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
    if (!orphan) {
      continue;
    }
    // The run that removed the source may have stopped before it flushed that removal: after a
    // power loss the source could stand again, and without its journal every message of it
    // would be written again. One flush before the first orphan goes makes the removals durable.
    if (!removalsDurable) {
      char folder[SourceJournal::kPathCapacity];
      std::memcpy(folder, config.SourceFolder, folderLength);
      folder[folderLength] = '\0';
      if (!platform::SyncFileSystem(folder, &osError)) {
        return;  // the journals stay; a later run removes them
      }
      removalsDurable = true;
    }
    (void)platform::RemoveOwnFile(path, &osError);
  }
}

}  // namespace finvsort::split
