// A watch on the run's lock: the system tells of every change at the lock's name, to the lock file
// and to the folders on the way to it, so that the look before each name costs no status query
// while nothing changed there. Included by platform_delivery.h; defined in
// platform_posix_lock_watch.cc (inotify) and platform_windows_lock_watch.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace finvsort::platform {

// What a watch is started on: the held lock file, the folder it was locked in (both open), and
// the lock's path as the system spells it, folder text and name.
struct LockWatchTarget {
  std::intptr_t lockFile = -1;
  std::intptr_t folder = -1;
  const char* localPath = "";
  std::size_t nameStart = 0;  // where the lock's name begins in localPath
};

// Move-only; its destructor stops it. A watch that could not be started, or that has lost events
// (the system's queue overflowed, a watched folder went away), tells nothing, and the holder asks
// the status queries as before.
class LockWatch {
 public:
  static constexpr std::size_t kNameCapacity = 256;

  LockWatch() = default;
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;
  LockWatch(LockWatch&& other) noexcept { TakeFrom(other); }
  LockWatch& operator=(LockWatch&& other) noexcept {
    if (this != &other) {
      Stop();
      TakeFrom(other);
    }
    return *this;
  }
  ~LockWatch() { Stop(); }

  // Starts watching; false, with the watch stopped, where events cannot be trusted to come: no
  // watch to be had (no room for one, no /proc), a link on the way, or a file system shared over
  // the network or run in user space, which tells nothing of changes made elsewhere. The holder
  // confirms the lock by its status queries after this call, so that a change made before the
  // watch began counts too: the first Look after Start gives kChange.
  bool Start(const LockWatchTarget& target);
  void Stop();
  // What the watch saw since the last call, read from its queue in one call (which the change
  // already filled when the call that made it returned), in rising order of what they ask of
  // the holder.
  enum class Seen {
    kNothing,             // nothing that could concern the lock
    kLockFileAttributes,  // only an attribute change of the lock file: a second name, or one of
                          // its names removed, changes its link count; a time, mode or owner
                          // changes nothing of the lock (the holder's own time stamp is one)
    kChange,              // something made, removed or moved at the lock's name, the lock file
                          // moved, a folder on its path moved or removed
    kNotWatching,         // no watch, or one that lost events: the status queries must tell
  };
  [[nodiscard]] Seen Look();
  [[nodiscard]] bool IsRunning() const { return handle_ >= 0; }

 private:
  void TakeFrom(LockWatch& other) noexcept {
    handle_ = std::exchange(other.handle_, -1);
    folderWatch_ = other.folderWatch_;
    fileWatch_ = other.fileWatch_;
    nameLength_ = other.nameLength_;
    unconfirmed_ = other.unconfirmed_;
    for (std::size_t i = 0; i < kNameCapacity; ++i) {
      name_[i] = other.name_[i];
    }
  }

  std::intptr_t handle_ = -1;  // the watch's queue (an inotify descriptor), -1 when stopped
  int folderWatch_ = -1;       // the watch on the lock's folder, whose entries count by name
  int fileWatch_ = -1;         // the watch on the lock file itself
  std::size_t nameLength_ = 0;
  bool unconfirmed_ = false;       // started since the status queries last told
  char name_[kNameCapacity] = {};  // the lock's name in its folder
};

}  // namespace finvsort::platform
