// Crash and power loss, in process: a recording observer behind the platform's delivery steps cuts
// a run after every step. For a kill the disk stays as it is; for a power loss it goes back to
// what the last flush made durable, in the worst case with the names given since then kept. A
// second run must then leave every message at least once, none repeated beyond the bound (one
// for a kill, the names not yet durable for a power loss), one whole archive copy, and none of
// the tool's own files but the lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/folder_check.h"
#include "config/name_template.h"
#include "platform/platform.h"
#include "report/reporter.h"
#include "split/message_delivery.h"
#include "split/source_files.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

namespace fs = std::filesystem;
using config::FolderId;
using platform::StorageStep;

using Tree = std::map<std::string, std::string>;  // relative path: content

std::string Invoice(const std::string& seller) {
  return "<?xml version=\"1.0\"?>\r\n<Finvoice><SellerPartyDetails><SellerOrganisationName>" +
         seller +
         "</SellerOrganisationName></SellerPartyDetails><InvoiceDetails><InvoiceDate>20261223"
         "</InvoiceDate></InvoiceDetails></Finvoice>";
}

std::string Ack(const std::string& text) {
  return "<?xml version=\"1.0\"?>\r\n<Finvoiceack>" + text + "</Finvoiceack>";
}

// The messages of the batch, each as its file holds it (with the CR LF after it).
std::vector<std::string> Messages() {
  return {Invoice("Acme") + "\r\n", Invoice("Beta") + "\r\n", Ack("one") + "\r\n",
          Invoice("Acme") + "\r\n", Ack("two") + "\r\n"};
}

std::string Batch() {
  std::string batch;
  for (const std::string& message : Messages()) {
    batch += message;
  }
  return batch;
}

constexpr const char* kFolders[kFolderCount] = {"in",  "in/arkiv",  "fak",  "fak/arkiv",
                                                "ack", "ack/arkiv", "info", "info/arkiv"};

Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), root).generic_string()] = test::ReadFile(entry.path());
    }
  }
  return tree;
}

void WriteTree(const fs::path& root, const Tree& tree) {
  for (const auto& entry : fs::directory_iterator(root)) {
    fs::remove_all(entry.path());
  }
  for (const char* folder : kFolders) {
    fs::create_directories(root / folder);
  }
  for (const auto& [path, content] : tree) {
    test::WriteFile(root / path, content);
  }
}

// Counts the steps, refuses every step from the cut on, and keeps what a flush made durable.
class PowerCut : public platform::StorageObserver {
 public:
  PowerCut(fs::path root, int cutAt, const char* boot)
      : root_(std::move(root)), cutAt_(cutAt), boot_(boot) {
    durable_ = ReadTree(root_);
  }

  bool Allow(StorageStep step, const char* path) override {
    if (steps_ >= cutAt_) {
      return false;  // the power is gone: nothing happens any more
    }
    const int index = steps_++;
    switch (step) {
    case StorageStep::kWrite:
      lastWrite_ = index;
      break;
    case StorageStep::kSyncFileSystem:
      // What stands on disk now is what this flush makes durable.
      durable_ = ReadTree(root_);
      lastSync_ = index;
      namesSinceSync_.clear();
      break;
    case StorageStep::kSyncJournal:
      // The journal as it stands is durable; every name given before is confirmed in it.
      for (const auto& [relative, content] : ReadTree(root_)) {
        if (relative.find("~finvsort-journal-") != std::string::npos) {
          durable_[relative] = content;
        }
      }
      unconfirmedNames_ = 0;
      break;
    case StorageStep::kName:
      // The data named here was written before the last write; it is durable when a flush came
      // after that write. (A name tried in vain is kept only when the file is there.)
      namesSinceSync_.push_back({path, lastSync_ > lastWrite_});
      ++unconfirmedNames_;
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
  // The names given since the journal last confirmed what was named: the group being named.
  int unconfirmedNames() const { return unconfirmedNames_; }

  // The disk after the power came back: the durable state, and in the worst case also every
  // name given since the last flush, holding its data only when that was flushed before.
  Tree AfterPowerLoss(bool keepLaterNames) const {
    Tree tree = durable_;
    if (keepLaterNames) {
      const Tree live = ReadTree(root_);
      for (const Named& named : namesSinceSync_) {
        const std::string relative = Relative(named.path);
        const auto found = live.find(relative);
        if (found != live.end() && tree.count(relative) == 0) {
          tree[relative] = named.dataDurable ? found->second : "";
        }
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
    return fs::relative(fs::path(path), root_).generic_string();
  }

  fs::path root_;
  int cutAt_;
  const char* boot_;
  int steps_ = 0;
  int lastSync_ = -1;
  int unconfirmedNames_ = 0;
  int lastWrite_ = -1;
  std::vector<Named> namesSinceSync_;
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
  bool Allow(StorageStep /*step*/, const char* /*path*/) override { return true; }
  const char* BootIdentity() override { return boot_; }
  bool SkipsFlushes() override { return true; }

 private:
  const char* boot_;
};

class PowerLoss : public ::testing::Test {
 protected:
  // One run over the source folder, as the run driver makes it after the folders are prepared.
  ResultCode Run() {
    test::PreparedRun run(root_, kFolders);
    return ProcessSourcePattern(run.split(), "*.txt");
  }

  void Start() { WriteTree(root_.path(), {{"in/a.txt", Batch()}}); }

  // Puts the disk back as the power loss left it. The source file written anew stands for the
  // same file, which a power loss leaves as it was: its journal is given the new identity.
  void Restore(const Tree& tree) {
    WriteTree(root_.path(), tree);
    platform::FileIdentity identity;
    int osError = 0;
    if (!platform::IdentityOfPath((root_.FolderText() + "in/a.txt").c_str(), &identity, &osError)) {
      return;
    }
    for (const auto& entry : fs::directory_iterator(root_.path() / "in")) {
      if (entry.path().filename().string().rfind("~finvsort-journal-", 0) != 0) {
        continue;
      }
      std::string journal = test::ReadFile(entry.path());
      const std::size_t start = journal.find("\nS ");
      const std::size_t end = journal.find('\n', start + 1);
      if (start == std::string::npos || end == std::string::npos) {
        continue;
      }
      journal.replace(start + 3, end - start - 3,
                      std::to_string(identity.device) + " " + std::to_string(identity.fileId) +
                          " " + std::to_string(identity.size) + " " +
                          std::to_string(identity.modified));
      test::WriteFile(entry.path(), journal);
    }
  }

  // Every message at least once, at most maxRepeats more files than messages, the source
  // archived once and whole, nothing of the tool's own left.
  void CheckAfterRerun(int maxRepeats) {
    const Tree tree = ReadTree(root_.path());
    std::map<std::string, int> found;
    int messageFiles = 0;
    int archives = 0;
    for (const auto& [path, content] : tree) {
      const std::string name = fs::path(path).filename().string();
      EXPECT_NE(0u, name.rfind(platform::kReservedNamePrefix, 0)) << "left behind: " << path;
      if (path.rfind("in/arkiv/", 0) == 0) {
        ++archives;
        EXPECT_EQ(Batch(), content) << "the archive copy is whole";
      } else if (path.rfind("in/", 0) == 0) {
        ADD_FAILURE() << "the source is still there: " << path;
      } else {
        ++messageFiles;
        ++found[content];
      }
    }
    EXPECT_EQ(1, archives);
    std::map<std::string, int> expected;
    for (const std::string& message : Messages()) {
      ++expected[message];
    }
    for (const auto& [message, count] : found) {
      EXPECT_TRUE(expected.count(message) == 1) << "not a whole message: [" << message << "]";
    }
    int shown = 0;
    for (const auto& [message, count] : expected) {
      EXPECT_GE(found[message], count) << "lost: " << message;
      shown += count;
    }
    EXPECT_LE(messageFiles - shown, maxRepeats) << "repeated beyond the bound";
  }

  test::ScopedTempDir root_;
};

TEST_F(PowerLoss, EveryCutOfARunLosesNothingAndRepeatsWithinTheBound) {
  // A run without a cut tells how many steps there are.
  Start();
  int steps = 0;
  {
    PowerCut counter(root_.path(), 1 << 30, "boot-1");
    const ObserverScope scope(&counter);
    ASSERT_EQ(ResultCode::kOk, Run());
    steps = counter.steps();
  }
  ASSERT_GT(steps, 10);
  struct Mode {
    bool powerLoss;
    bool keepLaterNames;
    const char* why;
  };
  const Mode kModes[] = {
      {false, false, "process killed"},
      {true, false, "power lost"},
      {true, true, "power lost, later names kept"},
  };
  for (const Mode& mode : kModes) {
    for (int cutAt = 0; cutAt <= steps; ++cutAt) {
      SCOPED_TRACE(std::string(mode.why) + " after step " + std::to_string(cutAt));
      Start();
      int bound = 1;
      {
        PowerCut cut(root_.path(), cutAt, "boot-1");
        const ObserverScope scope(&cut);
        (void)Run();
        if (mode.powerLoss) {
          Restore(cut.AfterPowerLoss(mode.keepLaterNames));
          bound = cut.unconfirmedNames();
        }
      }
      AllowAll after(mode.powerLoss ? "boot-2" : "boot-1");
      const ObserverScope scope(&after);
      EXPECT_EQ(ResultCode::kOk, Run());
      CheckAfterRerun(bound);
      if (HasFailure()) {
        return;  // one broken cut tells enough
      }
    }
  }
}

// Refuses the removal of the source file alone, as a sticky folder or another program would.
class KeepSource : public platform::StorageObserver {
 public:
  bool Allow(StorageStep step, const char* path) override {
    return step != StorageStep::kRemove || std::string(path).find("a.txt") == std::string::npos;
  }
  bool SkipsFlushes() override { return true; }
};

TEST_F(PowerLoss, SourceThatCannotBeRemovedIsOnlyRemovedByTheNextRun) {
  Start();
  {
    KeepSource keep;
    const ObserverScope scope(&keep);
    EXPECT_EQ(ResultCode::kSourceNotRemoved, Run());
  }
  const Tree first = ReadTree(root_.path());
  EXPECT_EQ(1u, first.count("in/a.txt"));
  EXPECT_EQ(1u, first.count("in/arkiv/a.txt"));
  AllowAll after("boot-1");
  const ObserverScope scope(&after);
  EXPECT_EQ(ResultCode::kOk, Run());
  CheckAfterRerun(0);  // nothing written again
}

TEST_F(PowerLoss, ReplacedSourceStaysAndIsHandledWhole) {
  Start();
  test::CapturedRun unused;  // keeps the temporary run logs apart
  // Just before the removal, a corrected delivery of the same size takes the file's place.
  std::string corrected = Batch();
  corrected.replace(corrected.find("Acme"), 4, "Acmf");
  ASSERT_EQ(Batch().size(), corrected.size());
  struct Replace {
    static void Now(void* context, const char* sourcePath) {
      std::string path = sourcePath;
      for (char& c : path) {
        c = c == '\\' ? '/' : c;
      }
      const std::string& text = *static_cast<const std::string*>(context);
      test::WriteFile(path + ".new", text);
      fs::rename(path + ".new", path);
    }
  };
  test::PreparedRun captured(root_, kFolders, "SellerPartyDetails/SellerOrganisationName");
  SplitContext& s = captured.split();
  s.hooks.context = &corrected;
  s.hooks.beforeSourceRemoval = Replace::Now;
  ASSERT_EQ(ResultCode::kOk, ProcessSourcePattern(s, "*.txt"));
  EXPECT_EQ(corrected, test::ReadFile(root_.path() / "in/a.txt")) << "the new file stays";
  const std::string log = captured.TakeLog();
  EXPECT_NE(std::string::npos,
            log.find("   Filen har \xE4ndrats under behandlingen och l\xE4mnas kvar.\n" +
                     std::string(" \n")))
      << log;
  // The next run handles the corrected file as a new one: no journal notice, its own archive.
  s.hooks.beforeSourceRemoval = nullptr;
  ASSERT_EQ(ResultCode::kOk, ProcessSourcePattern(s, "*.txt"));
  const std::string second = captured.TakeLog();
  EXPECT_EQ(std::string::npos, second.find("Journalen")) << second;
  EXPECT_TRUE(fs::exists(root_.path() / "fak/Acmf.xml"));
  EXPECT_EQ(corrected, test::ReadFile(root_.path() / "in/arkiv/a_1.txt"));
  EXPECT_EQ(Batch(), test::ReadFile(root_.path() / "in/arkiv/a.txt"));
  EXPECT_FALSE(fs::exists(root_.path() / "in/a.txt"));
}

}  // namespace
}  // namespace finvsort::split
