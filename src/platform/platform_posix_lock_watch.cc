// The lock watch on Linux: one inotify queue, read without waiting before each name. A change at
// the lock's name is queued by the very call that makes it, before that call returns, so a read
// that finds the queue empty tells as much as the status queries would have at that moment, for
// a fraction of their cost; whatever the queue holds sends the holder back to those queries.
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_posix_support.h"

namespace finvsort::platform {

using posix::kLocalPathCapacity;
using posix::ToDescriptor;

namespace {

// What is asked of the lock file itself: a removal or a second name changes its link count, which
// is an attribute change.
constexpr std::uint32_t kLockFileEvents = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// What is asked of the lock's folder: entries made, removed or moved (looked at by name), and the
// folder itself moved or removed.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// What is asked of each folder on the path text before it: only that it is moved or removed, so
// that a busy folder high up (/tmp, a home) fills the queue with nothing. A link on the way makes
// the add fail (IN_DONT_FOLLOW, IN_ONLYDIR), and the watch is not started.
constexpr std::uint32_t kPathEvents =
    IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR | IN_MASK_ADD;

// The queue's events go through a buffer of this size; one read takes as many as it holds.
constexpr std::size_t kEventBufferSize = 4096;
// The room of the longest event: a read that left more than that unused emptied the queue.
constexpr std::size_t kLongestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;

// File systems whose changes made by another machine (or by a server in user space) are never
// queued: network file systems, cluster file systems and FUSE.
bool DeliversNoRemoteEvents(const struct statfs& facts) {
  constexpr long kRemoteTypes[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x01021997,  // 9P
      0x73757245,  // Coda
      0x7461636F,  // OCFS2
      0x01161970,  // GFS2
  };
  const long type = static_cast<long>(facts.f_type) & 0xFFFFFFFFL;
  for (const long remote : kRemoteTypes) {
    if (type == remote) {
      return true;
    }
  }
  return false;
}

// Adds a watch on an open descriptor, through its entry in /proc: the very file or folder held,
// whatever stands at its name now. The watch's number, or -1.
int WatchDescriptor(int queue, std::intptr_t descriptor, std::uint32_t events) {
  char procPath[64];
  (void)std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", ToDescriptor(descriptor));
  return inotify_add_watch(queue, procPath, events);
}

// Adds the watches on every folder of the path text up to the lock's folder, which the text names
// last (the same watch as by its descriptor, when the text leads there). The root cannot be moved.
// false when one cannot be had or is not to be trusted.
bool WatchPathFolders(int queue, const LockWatchTarget& target) {
  const std::size_t folderEnd = target.nameStart;
  if (folderEnd == 0) {
    return true;  // a name without a folder text lies in the current folder, watched already
  }
  char part[kLocalPathCapacity];
  if (folderEnd >= sizeof part) {
    return false;
  }
  for (std::size_t end = 1; end <= folderEnd; ++end) {
    if (end < folderEnd && target.localPath[end] != '/') {
      continue;
    }
    std::memcpy(part, target.localPath, end);
    part[end] = '\0';
    struct statfs facts {};
    if (statfs(part, &facts) != 0 || DeliversNoRemoteEvents(facts) ||
        inotify_add_watch(queue, part, kPathEvents) < 0) {
      return false;
    }
  }
  return true;
}

// What one event tells of the lock: of the lock's folder's entries only those at the lock's name
// count (the kernel pads the name with zeros to len); every event of the folders on the path does.
LockWatch::Seen SeenIn(const struct inotify_event& event, int folderWatch, int fileWatch,
                       const char* name) {
  if (event.wd == fileWatch) {
    return (event.mask & IN_ATTRIB) != 0 && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) == 0
               ? LockWatch::Seen::kLockFileAttributes
               : LockWatch::Seen::kChange;
  }
  if (event.wd != folderWatch || (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
    return LockWatch::Seen::kChange;
  }
  return event.len > 0 && std::strcmp(event.name, name) == 0 ? LockWatch::Seen::kChange
                                                             : LockWatch::Seen::kNothing;
}

}  // namespace

bool LockWatch::Start(const LockWatchTarget& target) {
  Stop();
  const std::size_t nameLength = std::strlen(target.localPath + target.nameStart);
  if (nameLength == 0 || nameLength >= kNameCapacity || target.lockFile < 0 || target.folder < 0) {
    return false;
  }
  struct statfs facts {};
  if (fstatfs(ToDescriptor(target.folder), &facts) != 0 || DeliversNoRemoteEvents(facts)) {
    return false;
  }
  const int queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (queue < 0) {
    return false;
  }
  posix::ScopedDescriptor held(queue);
  const int folderWatch = WatchDescriptor(queue, target.folder, kFolderEvents);
  const int fileWatch = WatchDescriptor(queue, target.lockFile, kLockFileEvents);
  if (folderWatch < 0 || fileWatch < 0 || !WatchPathFolders(queue, target)) {
    return false;
  }
  std::memcpy(name_, target.localPath + target.nameStart, nameLength + 1);
  nameLength_ = nameLength;
  folderWatch_ = folderWatch;
  fileWatch_ = fileWatch;
  unconfirmed_ = true;
  handle_ = held.Release();
  return true;
}

LockWatch::Seen LockWatch::Look() {
  if (handle_ < 0) {
    return Seen::kNotWatching;
  }
  alignas(struct inotify_event) char events[kEventBufferSize];
  Seen seen = std::exchange(unconfirmed_, false) ? Seen::kChange : Seen::kNothing;
  bool lost = false;
  for (;;) {
    const ssize_t count = read(ToDescriptor(handle_), events, sizeof events);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      lost = lost || errno != EAGAIN;  // an empty queue at last, or one that cannot be read
      break;
    }
    if (count == 0) {
      lost = true;
      break;
    }
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      // An overflow drops events, a watch the system took away (its folder removed, its file
      // system unmounted) reports no more: neither queue can be trusted again.
      lost = lost || (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT)) != 0;
      seen = std::max(seen, SeenIn(*event, folderWatch_, fileWatch_, name_));
    }
    if (static_cast<std::size_t>(count) + kLongestEvent <= sizeof events) {
      break;  // the queue was empty at the read; what comes later comes after this look
    }
  }
  if (lost) {
    Stop();  // from here on the status queries alone
    return Seen::kNotWatching;
  }
  return seen;
}

void LockWatch::Stop() {
  if (handle_ >= 0) {
    (void)close(ToDescriptor(handle_));
    handle_ = -1;
  }
  folderWatch_ = -1;
  fileWatch_ = -1;
}

}  // namespace finvsort::platform
