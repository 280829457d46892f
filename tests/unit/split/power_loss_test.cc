// Crash and power loss, in process: a recording observer behind the platform's delivery steps cuts
// a run after every step, or kills a run and lets the power go during the run that resumes it. For
// a kill the disk stays as it is; for a power loss it goes back to what the last flush made
// durable, in the worst case with the names given since then kept. A second run must then leave
// every message at least once, none repeated beyond the bound (none for a kill, the names not yet
// durable for a power loss), one whole archive copy, and none of the tool's own files but the lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/folder_check.h"
#include "config/name_template.h"
#include "platform/platform.h"
#include "report/reporter.h"
#include "split/delivery/message_delivery.h"
#include "split/source_files.h"
#include "support/power_cut.h"
#include "support/test_support.h"
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#endif
#include <cstdio>
#include <cstring>

namespace finvsort::split {
namespace {

namespace fs = std::filesystem;
using platform::StorageStep;
using test::AllowAll;
using test::ObserverScope;
using test::PowerCut;
using test::ReadTree;
using test::Tree;
using test::WriteTree;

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
// Two devices: the folders below out/ lie on a file system of their own (a tmpfs mount), so that
// no flush of the one makes the other durable. The source archive lies with the messages, or
// with the source.
constexpr const char* kArchiveApartFolders[kFolderCount] = {
    "in",      "out/arkiv",     "out/fak",  "out/fak/arkiv",
    "out/ack", "out/ack/arkiv", "out/info", "out/info/arkiv"};
constexpr const char* kArchiveBesideSourceFolders[kFolderCount] = {
    "in",      "in/arkiv",      "out/fak",  "out/fak/arkiv",
    "out/ack", "out/ack/arkiv", "out/info", "out/info/arkiv"};

class PowerLoss : public ::testing::Test {
 protected:
  // One run over the source folder, as the run driver makes it after the folders are prepared
  // (which removes the journals left without their source).
  ResultCode Run() {
    test::PreparedRun run(root_, *folders_);
    // Groups of two: the batch's five messages make three, so that cuts fall while one group is
    // named in the delivery's other thread and the next is staged.
    run.split().delivery.LimitGroupSize(2);
    return ProcessSourcePattern(run.split(), "*.txt");
  }

  void Start() { WriteTree(root_.path(), {{"in/a.txt", Batch()}}, *folders_); }

  // Lays the folders out as given, out/ being a tmpfs of its own. false, with the reason, when no
  // second file system can be had here.
  bool UseTwoDevices(const char* const (&folders)[kFolderCount], std::string& reason) {
#ifdef _WIN32
    (void)folders;
    reason = "no second volume can be mounted for the Windows build";
    return false;
#else
    if (geteuid() != 0) {
      reason = "a second file system (a tmpfs mount) needs root";
      return false;
    }
    const fs::path out = root_.path() / "out";
    fs::create_directories(out);
    if (mounted_.empty() && mount("tmpfs", out.c_str(), "tmpfs", 0, "size=4m") != 0) {
      reason = std::string("the tmpfs mount failed: ") + std::strerror(errno);
      return false;
    }
    mounted_ = out;
    folders_ = &folders;
    return true;
#endif
  }

  ~PowerLoss() override {
#ifndef _WIN32
    if (!mounted_.empty()) {
      (void)umount2(mounted_.c_str(), MNT_DETACH);
    }
#endif
  }

  bool twoDevices() const {
    return folders_ != &kFolders;
  }

  // Puts the disk back as the power loss left it. The source file written anew stands for the
  // same file, which a power loss leaves as it was: its journal is given the new identity.
  void Restore(const Tree& tree) {
    WriteTree(root_.path(), tree, *folders_);
    test::RenewJournalIdentity(root_.path() / "in", root_.FolderText() + "in/a.txt");
  }

  // Every message at least once, at most maxRepeats more files than messages, the source
  // archived once and whole, nothing of the tool's own left.
  void CheckAfterRerun(int maxRepeats) {
    (void)test::CheckFinishedTree(ReadTree(root_.path()), Messages(), Batch(), "in/",
                                  std::string((*folders_)[1]) + "/", maxRepeats);
  }

  test::ScopedTempDir root_;
  const char* const (*folders_)[kFolderCount] = &kFolders;
  fs::path mounted_;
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
    PowerCut::Since kept;
    const char* why;
  };
  const Mode kModes[] = {
      {false, PowerCut::Since::kNothing, "process killed"},
      {true, PowerCut::Since::kNothing, "power lost"},
      {true, PowerCut::Since::kNames, "power lost, later names kept"},
      {true, PowerCut::Since::kJournalRemoval, "power lost, a later journal removal kept"},
  };
  for (const Mode& mode : kModes) {
    for (int cutAt = 0; cutAt <= steps; ++cutAt) {
      SCOPED_TRACE(std::string(mode.why) + " after step " + std::to_string(cutAt));
      Start();
      int bound = 0;  // a kill repeats no message: the next run finds the name it was giving
      {
        PowerCut cut(root_.path(), cutAt, "boot-1");
        const ObserverScope scope(&cut);
        (void)Run();
        if (mode.powerLoss) {
          Restore(cut.AfterPowerLoss(mode.kept));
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

// A run killed at any step, resumed in the same boot by a run that loses its power at any step,
// then a run after the power came back: the resumed run's flushes must cover what the killed
// run left unflushed (names of messages it reports as written, an archive copy it finds named,
// the removal of a source whose journal it removes), on one device and on two.
TEST_F(PowerLoss, KilledRunResumedUntilThePowerGoesLosesNothing) {
  struct Layout {
    const char* const (*folders)[kFolderCount];
    const char* why;
  };
  const Layout kLayouts[] = {
      {&kFolders, "one device"},
      {&kArchiveApartFolders, "two devices, the archive with the messages"},
      {&kArchiveBesideSourceFolders, "two devices, the archive with the source"},
  };
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.why);
    std::string reason;
    if (layout.folders != &kFolders && !UseTwoDevices(*layout.folders, reason)) {
      std::printf("%s skipped: %s\n", layout.why, reason.c_str());
      continue;
    }
    Start();
    int firstSteps = 0;
    int firstName = 0;  // a kill before the first name leaves nothing a fresh run would not find
    {
      PowerCut counter(root_.path(), 1 << 30, "boot-1", twoDevices());
      const ObserverScope scope(&counter);
      ASSERT_EQ(ResultCode::kOk, Run());
      firstSteps = counter.steps();
      firstName = counter.firstName();
    }
    ASSERT_GT(firstName, 0);
    // Later names kept: the worst case for repeats; a later journal removal kept and every other
    // change lost: the worst case for losses.
    const PowerCut::Since kKept[] = {PowerCut::Since::kNames, PowerCut::Since::kJournalRemoval};
    for (int killAt = firstName; killAt < firstSteps; ++killAt) {
      // How far the resumed run goes when nothing stops it.
      int lastStep = 0;
      {
        Start();
        PowerCut counter(root_.path(), killAt, "boot-1", twoDevices());
        const ObserverScope scope(&counter);
        (void)Run();
        counter.ContinueUntil(1 << 30);
        (void)Run();
        lastStep = counter.steps();
      }
      for (int cutAt = killAt; cutAt <= lastStep; ++cutAt) {
        SCOPED_TRACE("killed after step " + std::to_string(killAt) + ", power lost after " +
                     std::to_string(cutAt));
        Start();
        Tree left[std::size(kKept)];
        int bound = 0;
        {
          PowerCut cut(root_.path(), killAt, "boot-1", twoDevices());
          const ObserverScope scope(&cut);
          (void)Run();
          cut.ContinueUntil(cutAt);
          (void)Run();
          for (std::size_t i = 0; i < std::size(kKept); ++i) {
            left[i] = cut.AfterPowerLoss(kKept[i]);
          }
          bound = cut.unconfirmedNames() + 1;  // the group being named, and the one at the kill
        }
        for (std::size_t i = 0; i < std::size(kKept); ++i) {
          SCOPED_TRACE(i == 0 ? "later names kept" : "a later journal removal kept");
          Restore(left[i]);
          AllowAll after("boot-2");
          const ObserverScope scope(&after);
          EXPECT_EQ(ResultCode::kOk, Run());
          CheckAfterRerun(bound);
          if (HasFailure()) {
            return;  // one broken order tells enough
          }
        }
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
