// The power cut of the crash tests: a recording observer behind the platform's delivery steps that
// counts the steps, refuses every step from the cut on, and keeps what each flush made durable, so
// that a test can put the disk back as a power loss would have left it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/limits.h"
#include "platform/platform.h"

namespace finvsort::test {

using Tree = std::map<std::string, std::string>;  // relative path: content

// Two devices: the folders below out/ lie on a file system of their own (a tmpfs mount), so that
// no flush of the one makes the other durable.
inline constexpr const char* kSecondDevice = "out/";

bool OnSecondDevice(const std::string& relative, bool twoDevices);
Tree ReadTree(const std::filesystem::path& root);
// Lays the tree out under root, the folders made first; what out/ holds goes, the mount stays.
void WriteTree(const std::filesystem::path& root, const Tree& tree,
               const char* const (&folders)[kFolderCount]);
// A source written anew stands for the same file, which a power loss leaves as it was: the
// journals in folder are given the identity of the file at sourcePath (a tool path text).
void RenewJournalIdentity(const std::filesystem::path& folder, const std::string& sourcePath);

// The tree after the run that finished a batch of one source: every message at least once (each
// as its file holds it), at most maxRepeats more message files than messages, the source archived
// once and whole in archiveFolder (relative, ending in "/"), no source left in sourceFolder and
// nothing of the tool's own left. Every file outside these folders is taken for a message file.
// Gives the message files beyond the messages (GoogleTest failures for what is broken).
int CheckFinishedTree(const Tree& tree, const std::vector<std::string>& messages,
                      const std::string& batch, const std::string& sourceFolder,
                      const std::string& archiveFolder, int maxRepeats);

// Counts the steps, refuses every step from the cut on, and keeps what a flush made durable: with
// two devices a flush makes durable only what lies on the device of the folder it names.
class PowerCut : public platform::StorageObserver {
 public:
  PowerCut(std::filesystem::path root, int cutAt, const char* boot, bool twoDevices = false)
      : root_(std::move(root)), cutAt_(cutAt), boot_(boot), twoDevices_(twoDevices) {
    durable_ = ReadTree(root_);
  }

  // A killed run is followed by another in the same boot: steps are allowed again up to cutAt
  // (counted from the start), and what is durable goes on from where it was.
  void ContinueUntil(int cutAt) { cutAt_ = cutAt; }

  // A staged file's steps: its data is durable after a flush that came after its own last write
  // (the delivery writes the next group while it names the one before).
  bool AllowFileStep(platform::StorageStep step, const char* path, const void* file) override {
    stepFile_ = file;
    const bool allowed = Allow(step, path);
    stepFile_ = nullptr;
    return allowed;
  }

  bool Allow(platform::StorageStep step, const char* path) override {
    if (steps_ >= cutAt_) {
      return false;  // the power is gone, or the process: nothing happens any more
    }
    const int index = steps_++;
    switch (step) {
    case platform::StorageStep::kStage:
      lastWriteOf_.erase(stepFile_);
      break;
    case platform::StorageStep::kWrite:
      lastWrite_ = index;
      if (stepFile_ != nullptr) {
        lastWriteOf_[stepFile_] = index;
      }
      break;
    case platform::StorageStep::kSyncFileSystem: {
      // What stands on that device now is what this flush makes durable.
      const bool second = OnSecondDevice(Relative(path), twoDevices_);
      for (auto it = durable_.begin(); it != durable_.end();) {
        it = OnSecondDevice(it->first, twoDevices_) == second ? durable_.erase(it) : std::next(it);
      }
      for (const auto& [relative, content] : ReadTree(root_)) {
        if (OnSecondDevice(relative, twoDevices_) == second) {
          durable_[relative] = content;
        }
      }
      lastSync_[second ? 1 : 0] = index;
      std::erase_if(namesSinceSync_, [&](const Named& named) {
        return OnSecondDevice(Relative(named.path), twoDevices_) == second;
      });
      std::erase_if(removalsSinceSync_, [&](const std::string& relative) {
        return OnSecondDevice(relative, twoDevices_) == second;
      });
      break;
    }
    case platform::StorageStep::kSyncJournal:
      // The journal as it stands is durable; every name given before is confirmed in it.
      for (const auto& [relative, content] : ReadTree(root_)) {
        if (relative.find("~finvsort-journal-") != std::string::npos) {
          durable_[relative] = content;
        }
      }
      unconfirmedNames_ = 0;
      break;
    case platform::StorageStep::kName: {
      firstName_ = firstName_ < 0 ? index : firstName_;
      // The data named here was written before the last write; it is durable when a flush of its
      // device came after that write. (A name tried in vain is kept only when the file is there.)
      const bool second = OnSecondDevice(Relative(path), twoDevices_);
      const auto written = lastWriteOf_.find(stepFile_);
      const int lastWrite = written != lastWriteOf_.end() ? written->second : lastWrite_;
      namesSinceSync_.push_back({path, lastSync_[second ? 1 : 0] > lastWrite});
      ++unconfirmedNames_;
      break;
    }
    case platform::StorageStep::kRemove:
      removalsSinceSync_.push_back(Relative(path));
      break;
    default:
      break;
    }
    return true;
  }
  const char* BootIdentity() override { return boot_; }
  bool SkipsFlushes() override { return true; }

  bool cut() const { return steps_ >= cutAt_; }
  int steps() const { return steps_; }
  // The step that gave the first name, -1 before one.
  int firstName() const { return firstName_; }
  // The names given since the journal last confirmed what was named: the group being named.
  int unconfirmedNames() const { return unconfirmedNames_; }

  // What the power loss leaves of the changes since the last flush of their device.
  enum class Since {
    kNothing,         // none of them
    kNames,           // in the worst case for repeats: every name given, and every removal
    kJournalRemoval,  // in the worst case for losses: the removal of a journal alone
  };

  // The disk after the power came back: the durable state and what the mode keeps of the rest.
  // A name kept holds its data only when that was flushed before.
  Tree AfterPowerLoss(Since kept) const {
    Tree tree = durable_;
    if (kept == Since::kNames) {
      const Tree live = ReadTree(root_);
      for (const Named& named : namesSinceSync_) {
        const std::string relative = Relative(named.path);
        const auto found = live.find(relative);
        if (found != live.end() && tree.count(relative) == 0) {
          tree[relative] = named.dataDurable ? found->second : "";
        }
      }
    }
    for (const std::string& relative : removalsSinceSync_) {
      const bool journal = relative.find("~finvsort-journal-") != std::string::npos;
      if (kept == Since::kNames || (kept == Since::kJournalRemoval && journal)) {
        tree.erase(relative);
      }
    }
    return tree;
  }

 private:
  struct Named {
    std::string path;
    bool dataDurable;
  };

  std::string Relative(std::string path) const {
    for (char& c : path) {
      c = c == '\\' ? '/' : c;
    }
    return std::filesystem::relative(std::filesystem::path(path), root_).generic_string();
  }

  std::filesystem::path root_;
  int cutAt_;
  const char* boot_;
  bool twoDevices_;
  int steps_ = 0;
  int lastSync_[2] = {-1, -1};
  int unconfirmedNames_ = 0;
  int lastWrite_ = -1;
  const void* stepFile_ = nullptr;          // the staged file of the step being offered
  std::map<const void*, int> lastWriteOf_;  // the last write step of each staged file
  int firstName_ = -1;
  std::vector<Named> namesSinceSync_;
  std::vector<std::string> removalsSinceSync_;
  Tree durable_;
};

class ObserverScope {
 public:
  explicit ObserverScope(platform::StorageObserver* observer) {
    platform::SetStorageObserver(observer);
  }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;
  ~ObserverScope() { platform::SetStorageObserver(nullptr); }
};

class AllowAll : public platform::StorageObserver {
 public:
  explicit AllowAll(const char* boot) : boot_(boot) {}
  bool Allow(platform::StorageStep /*step*/, const char* /*path*/) override { return true; }
  const char* BootIdentity() override { return boot_; }
  bool SkipsFlushes() override { return true; }

 private:
  const char* boot_;
};

}  // namespace finvsort::test
