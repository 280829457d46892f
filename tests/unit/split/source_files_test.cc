// Source file processing in a temporary folder: the two guards that keep a source file whose
// bytes were not all archived, and the failures of the archive copy.
#include "split/source_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include "platform/platform.h"
#include "report/reporter.h"
#include "split/delivery/source_archive.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

namespace fs = std::filesystem;
using config::FolderId;

const std::string kInvoice =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<Finvoice><SellerPartyDetails>"
    "<SellerOrganisationName>Acme</SellerOrganisationName></SellerPartyDetails><InvoiceDetails>"
    "<InvoiceDate>20261221</InvoiceDate></InvoiceDetails></Finvoice>\r\n";

constexpr const char* kFolderNames[kFolderCount] = {"in",  "in/arkiv",  "fak",  "fak/arkiv",
                                                    "ack", "ack/arkiv", "info", "info/arkiv"};

class SourceFiles : public ::testing::Test {
 protected:
  SplitContext& context() { return run_.split(); }
  fs::path Path(const std::string& relative) const { return root_.path() / relative; }
  // The folder text as reported: the temporary folder with a slash, the name with a backslash.
  std::string Reported(const std::string& folder, const std::string& name) const {
    return root_.FolderText() + folder + "\\" + name;
  }

  test::ScopedTempDir root_;
  test::PreparedRun run_{root_, kFolderNames};
  test::CapturedRun& captured_ = run_;
};

void GrowFile(void* /*context*/, const char* sourcePath) {
  std::string path = sourcePath;
  for (char& c : path) {
    if (c == '\\') {
      c = '/';
    }
  }
  test::WriteFile(path, test::ReadFile(path) + kInvoice);
}

TEST_F(SourceFiles, SourceThatGrewAfterListingStaysAndLosesNothing) {
  test::WriteFile(Path("in/a.txt"), kInvoice);
  context().hooks.beforeSourceRemoval = GrowFile;

  EXPECT_EQ(ResultCode::kOk, ProcessSourcePattern(context(), "*.txt"));

  EXPECT_EQ(kInvoice + kInvoice, test::ReadFile(Path("in/a.txt"))) << "the grown file stays whole";
  EXPECT_EQ(kInvoice, test::ReadFile(Path("in/arkiv/a.txt"))) << "the listed bytes are archived";
  EXPECT_TRUE(fs::exists(Path("fak/Acme_20261221.xml")));
  EXPECT_EQ("Behandlas " + Reported("in", "a.txt") + "\n" +                   //
                "   Skrivs " + Reported("fak", "Acme_20261221.xml") + "\n" +  //
                "Arkiveras " + Reported("in/arkiv", "a.txt") + "\n" +         //
                "   Filen har \xE4ndrats under behandlingen och l\xE4mnas kvar.\n" + " \n",
            captured_.TakeLog());
}

TEST_F(SourceFiles, ArchivedSourceIsRemoved) {
  test::WriteFile(Path("in/a.txt"), kInvoice);
  test::WriteFile(Path("in/arkiv/a.txt"), "older");
  EXPECT_EQ(ResultCode::kOk, ProcessSourcePattern(context(), "*.*"));
  EXPECT_FALSE(fs::exists(Path("in/a.txt")));
  EXPECT_EQ("older", test::ReadFile(Path("in/arkiv/a.txt")));
  EXPECT_EQ(kInvoice, test::ReadFile(Path("in/arkiv/a_1.txt")));
}

#ifndef _WIN32
TEST_F(SourceFiles, ArchiveNameTakenAfterTheTestGetsTheNextNumber) {
  // A dangling link: the status query finds nothing, but the exclusive creation finds the name.
  test::WriteFile(Path("in/a.txt"), kInvoice);
  fs::create_symlink(Path("nowhere/a.txt"), Path("in/arkiv/a.txt"));
  EXPECT_EQ(ResultCode::kOk, ProcessSourcePattern(context(), "a.txt"));
  EXPECT_EQ(kInvoice, test::ReadFile(Path("in/arkiv/a_1.txt")));
  EXPECT_FALSE(fs::exists(Path("nowhere/a.txt"))) << "nothing was written through the link";
  EXPECT_NE(std::string::npos,
            captured_.TakeLog().find("Arkiveras " + Reported("in/arkiv", "a_1.txt") + "\n"));
}
#endif

TEST_F(SourceFiles, MessageWithoutEndTagAfterACompleteOneIsOnlyArchived) {
  const std::string content = kInvoice + "<?xml version=\"1.0\"?><Finvoice><SellerPartyDetails>";
  test::WriteFile(Path("in/a.txt"), content);
  EXPECT_EQ(ResultCode::kOk, ProcessSourcePattern(context(), "*.txt"));
  EXPECT_FALSE(fs::exists(Path("in/a.txt")));
  EXPECT_EQ(content, test::ReadFile(Path("in/arkiv/a.txt")));
  const std::string message = kInvoice.substr(0, kInvoice.size() - 2);  // without the CR LF after
  EXPECT_EQ(message + "\r\n", test::ReadFile(Path("fak/Acme_20261221.xml")));
  EXPECT_EQ("Behandlas " + Reported("in", "a.txt") + "\n" +                   //
                "   Skrivs " + Reported("fak", "Acme_20261221.xml") + "\n" +  //
                "   Meddelandet saknar sluttagg och skrivs inte.\n" +         //
                "Arkiveras " + Reported("in/arkiv", "a.txt") + "\n" + " \n",
            captured_.TakeLog());
}

// A file whose every message is incomplete gave no message: it stays in the source folder with
// the notice for a file without messages, after the notice for each incomplete one.
TEST_F(SourceFiles, FileOfIncompleteMessagesOnlyStaysWhereItIs) {
  const std::string content = "<?xml version=\"1.0\"?><Finvoice><SellerPartyDetails>" +
                              std::string("<?xml version=\"1.0\"?><Finvoiceack>");
  test::WriteFile(Path("in/a.txt"), content);
  EXPECT_EQ(ResultCode::kOk, ProcessSourcePattern(context(), "*.txt"));
  EXPECT_EQ(content, test::ReadFile(Path("in/a.txt")));
  EXPECT_TRUE(fs::is_empty(Path("in/arkiv")));
  for (const char* folder : {"fak", "ack"}) {
    for (const auto& entry : fs::directory_iterator(Path(folder))) {
      EXPECT_TRUE(entry.is_directory()) << "no message file: " << entry.path();
    }
  }
  EXPECT_EQ("Behandlas " + Reported("in", "a.txt") + "\n" +                           //
                "   Meddelandet saknar sluttagg och skrivs inte.\n" +                 //
                "   Meddelandet saknar sluttagg och skrivs inte.\n" +                 //
                "   Inga Finvoice-fakturor, Finvoiceack-feedback eller\n" +           //
                "   FinvoiceReceiverInfo-mottagningsmeddelanden i filen.\n" + " \n",  //
            captured_.TakeLog());
}

#ifndef _WIN32
TEST_F(SourceFiles, FailedArchiveWriteKeepsSourceAndMessagesButNoPartialCopy) {
  // The message file is small; the archive copy of the whole source is not.
  const std::string content = kInvoice + std::string(20000, 'x');
  test::WriteFile(Path("in/a.txt"), content);
  captured_.reporter().ShowName("start", false);  // the run log is opened before the limit
  ResultCode result;
  {
    test::FileSizeLimit limit(8192);
    ASSERT_TRUE(limit.valid());
    result = ProcessSourcePattern(context(), "*.txt");
  }
  EXPECT_EQ(ResultCode::kIoFailed, result);
  EXPECT_EQ(content, test::ReadFile(Path("in/a.txt"))) << "the source stays whole";
  EXPECT_TRUE(fs::is_empty(Path("in/arkiv"))) << "no partial copy, under any name";
  EXPECT_TRUE(fs::exists(Path("fak/Acme_20261221.xml")));
  EXPECT_EQ("start\nBehandlas " + Reported("in", "a.txt") + "\n" +            //
                "   Skrivs " + Reported("fak", "Acme_20261221.xml") + "\n" +  //
                "Arkiveras " + Reported("in/arkiv", "a.txt") + "\n" +         //
                "   " + platform::ErrorText(EFBIG) + "\n" +                   //
                "   Inskrivning i filen misslyckades.\n" +                    //
                "   " + Reported("in/arkiv", "a.txt") + "\n",
            captured_.TakeLog());
}
#endif

TEST_F(SourceFiles, FailedArchiveCreationKeepsSourceAndMessages) {
  test::WriteFile(Path("in/a.txt"), kInvoice);
  fs::remove(Path("in/arkiv"));  // gone after the folders were prepared
  EXPECT_EQ(ResultCode::kCannotOpen, ProcessSourcePattern(context(), "*.txt"));
  EXPECT_EQ(kInvoice, test::ReadFile(Path("in/a.txt")));
  EXPECT_TRUE(fs::exists(Path("fak/Acme_20261221.xml")));
  EXPECT_EQ("Behandlas " + Reported("in", "a.txt") + "\n" +                   //
                "   Skrivs " + Reported("fak", "Acme_20261221.xml") + "\n" +  //
                "Arkiveras " + Reported("in/arkiv", "a.txt") + "\n" +         //
                "   No such file or directory\n"
                "   \xD6ppnande av  filen misslyckades\n"
                "   " +
                Reported("in/arkiv", "a.txt") + "\n",
            captured_.TakeLog());
}

// ---- A file's own fault stops that file alone; a fault of the folders or the disk ends the run
// ----

const std::string kAck = "<?xml version=\"1.0\"?><Finvoiceack><Text>Fel</Text></Finvoiceack>";

std::string OnDisk(const char* sourcePath) {
  std::string path = sourcePath;
  for (char& c : path) {
    if (c == '\\') {
      c = '/';
    }
  }
  return path;
}

// Cuts a.txt short once it is split: its archive copy reads past the end of what is left. (The
// file is larger than the reader's buffer, so that the copy reads it from the file again.)
void CutSourceShort(void* /*context*/, const char* sourcePath) {
  const std::string path = OnDisk(sourcePath);
  if (path.ends_with("/a.txt")) {
    fs::resize_file(path, 10);
  }
}

enum class OwnFault { kZeroByte, kArchivePathTooLong, kSourcePathTooLong, kCutShort };

// The failing file of a case, laid out in root's source folder before b.txt, and what it leaves.
struct FailingFile {
  std::string name;
  std::string lines;  // its report lines, before the blank line that ends every file
  std::string left;   // its bytes in the source folder afterwards
};

FailingFile LayOut(OwnFault fault, const test::ScopedTempDir& root) {
  const std::string folderText = root.FolderText();
  const auto reported = [&folderText](const std::string& folder, const std::string& name) {
    return folderText + folder + "\\" + name;
  };
  const std::size_t sourceLength = folderText.size() + 3;  // "in\"
  const std::size_t archiveLength = sourceLength + 6;      // "in\arkiv\"
  FailingFile file{"a.txt", "Behandlas " + reported("in", "a.txt") + "\n", kInvoice};
  switch (fault) {
  case OwnFault::kZeroByte:
    file.left = std::string("\0", 1) + kInvoice;
    file.lines += "   Sourcefilen \xE4r felaktig i positionen 1\n";
    break;
  case OwnFault::kArchivePathTooLong:
    file.name = std::string(kArchivePathMax - archiveLength + 1 - 4, 'a') + ".txt";
    file.lines = "Parametern \xE4r felaktig eller saknas: SourceArchiveFolder\n   " +
                 reported("in", file.name) + "\n";
    break;
  case OwnFault::kSourcePathTooLong:
    file.name = std::string(kSourcePathMax - sourceLength + 1 - 4, 'a') + ".txt";
    file.lines = "Parametern \xE4r felaktig eller saknas: SourceFolder\n   " +
                 reported("in", file.name.substr(0, kSourcePathMax - sourceLength)) + "\n";
    break;
  case OwnFault::kCutShort:
    file.lines += "   Skrivs " + reported("fak", "Acme_20261221.xml") + "\n" +  //
                  "Arkiveras " + reported("in/arkiv", "a.txt") + "\n" +         //
                  "   " + platform::ErrorText(0) + "\n" +                       //
                  "   Avl\xE4sning av filen misslyckades.\n";
    break;
  }
  if (fault == OwnFault::kCutShort) {
    file.left += std::string(SourceReader::kBufferCapacity + 1, ' ');
  }
  test::WriteFile(root.path() / "in" / file.name, file.left);
  if (fault == OwnFault::kCutShort) {
    file.left = kInvoice.substr(0, 10);
  }
  return file;
}

// b.txt, an acknowledgement, was handled whole: delivered, archived and removed, after the lines
// of the file before it.
void ExpectNextFileHandled(const test::ScopedTempDir& root, const std::string& linesBefore,
                           test::CapturedRun& run) {
  const auto reported = [&root](const std::string& folder, const std::string& name) {
    return root.FolderText() + folder + "\\" + name;
  };
  EXPECT_FALSE(fs::exists(root.path() / "in/b.txt"));
  EXPECT_EQ(kAck, test::ReadFile(root.path() / "in/arkiv/b.txt"));
  EXPECT_EQ(kAck + "\r\n", test::ReadFile(root.path() / "ack/Finvoiceack.xml"));
  EXPECT_EQ(linesBefore + " \n" +                                           //
                "Behandlas " + reported("in", "b.txt") + "\n" +             //
                "   Skrivs " + reported("ack", "Finvoiceack.xml") + "\n" +  //
                "Arkiveras " + reported("in/arkiv", "b.txt") + "\n" + " \n",
            run.TakeLog());
}

// A fault of a.txt itself leaves it where it is, reported with its usual lines; b.txt after it is
// handled all the same, and the pattern ends with a.txt's code. The messages delivered before the
// fault stay delivered.
void ExpectOwnFaultStopsTheFileAlone(OwnFault fault, ResultCode code) {
  test::ScopedTempDir root;
  test::PreparedRun run(root, kFolderNames);
  const FailingFile failing = LayOut(fault, root);
  test::WriteFile(root.path() / "in/b.txt", kAck);
  if (fault == OwnFault::kCutShort) {
    run.split().hooks.beforeArchiving = CutSourceShort;
  }
  EXPECT_EQ(code, ProcessSourcePattern(run.split(), "*.txt"));
  EXPECT_EQ(failing.left, test::ReadFile(root.path() / "in" / failing.name));
  EXPECT_EQ(fault == OwnFault::kCutShort, fs::exists(root.path() / "fak/Acme_20261221.xml"))
      << "a message delivered before the fault stays delivered";
  ExpectNextFileHandled(root, failing.lines, run);
}

TEST_F(SourceFiles, FileOwnFaultLeavesTheFileAndTheNextIsHandled) {
  struct Case {
    const char* why;
    OwnFault fault;
    ResultCode result;
  };
  const Case cases[] = {
      {"a byte 0", OwnFault::kZeroByte, ResultCode::kZeroByte},
      {"an archive path too long", OwnFault::kArchivePathTooLong, ResultCode::kBadParameter},
      {"a source path too long", OwnFault::kSourcePathTooLong, ResultCode::kBadParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExpectOwnFaultStopsTheFileAlone(c.fault, c.result);
  }
}

// A read of the source that fails is the source's fault (7 on reading), not the disk's.
TEST_F(SourceFiles, SourceReadFailureLeavesTheFileAndTheNextIsHandled) {
#ifdef _WIN32
  GTEST_SKIP() << "the open source file keeps writers out on Windows: it cannot be cut short";
#else
  ExpectOwnFaultStopsTheFileAlone(OwnFault::kCutShort, ResultCode::kIoFailed);
#endif
}

#ifndef _WIN32
// Holds a write lease on a file for one scope, as a sender's upload tool may: no other process may
// open the file meanwhile. The lease break that an open starts raises SIGIO here, which is ignored.
class WriteLease {
 public:
  explicit WriteLease(const fs::path& path)
      : descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        previous_(std::signal(SIGIO, SIG_IGN)) {
    held_ = descriptor_ >= 0 && fcntl(descriptor_, F_SETLEASE, F_WRLCK) == 0;
  }
  ~WriteLease() {
    if (held_) {
      (void)fcntl(descriptor_, F_SETLEASE, F_UNLCK);
    }
    if (descriptor_ >= 0) {
      (void)close(descriptor_);
    }
    (void)std::signal(SIGIO, previous_);
  }
  WriteLease(const WriteLease&) = delete;
  WriteLease& operator=(const WriteLease&) = delete;
  bool held() const { return held_; }

 private:
  int descriptor_;
  void (*previous_)(int);
  bool held_ = false;
};

TEST_F(SourceFiles, FileUnderAWriteLeaseStaysAndTheNextIsHandled) {
  test::WriteFile(Path("in/a.txt"), kInvoice);
  test::WriteFile(Path("in/b.txt"), kAck);
  ResultCode result = ResultCode::kOk;
  {
    // Within the lease nothing here opens a.txt but the run: a blocking open would wait for it.
    const WriteLease lease(Path("in/a.txt"));
    if (!lease.held()) {
      GTEST_SKIP() << "no write lease on this file system (or no right to one): " << errno;
    }
    result = ProcessSourcePattern(context(), "*.txt");
  }
  EXPECT_EQ(ResultCode::kCannotOpen, result);
  EXPECT_EQ(kInvoice, test::ReadFile(Path("in/a.txt")));
  ExpectNextFileHandled(root_,
                        "Behandlas " + Reported("in", "a.txt") + "\n   " +
                            platform::ErrorText(EWOULDBLOCK) +
                            "\n   \xD6ppnande av  filen misslyckades\n",
                        captured_);
}

// A fault of a folder or the disk would meet every later file too: the run ends at once, b.txt is
// not handled. A write failure (7) of a message file or the archive copy is told from a read
// failure of the source, and a file that cannot be created (6) from a source that cannot be opened.
TEST_F(SourceFiles, FaultOfTheFoldersOrTheDiskEndsTheRun) {
  const std::string bigInvoice =
      "<?xml version=\"1.0\"?><Finvoice><Text>" + std::string(20000, 'x') + "</Text></Finvoice>";
  struct Case {
    const char* why;
    std::string content;  // of a.txt
    const char* removedFolder;
    ResultCode result;
  };
  const Case cases[] = {
      {"a message file that cannot be written", bigInvoice, nullptr, ResultCode::kIoFailed},
      {"an archive copy that cannot be written", kInvoice + std::string(20000, 'x'), nullptr,
       ResultCode::kIoFailed},
      {"a message file that cannot be created", kInvoice, "fak", ResultCode::kCannotOpen},
      {"an archive copy that cannot be created", kInvoice, "in/arkiv", ResultCode::kCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::ScopedTempDir root;
    test::PreparedRun run(root, kFolderNames);
    test::WriteFile(root.path() / "in/a.txt", c.content);
    test::WriteFile(root.path() / "in/b.txt", kAck);
    if (c.removedFolder != nullptr) {
      fs::remove_all(root.path() / c.removedFolder);
    }
    run.reporter().ShowName("start", false);  // the run log is opened before the limit
    ResultCode result = ResultCode::kOk;
    {
      test::FileSizeLimit limit(8192);
      ASSERT_TRUE(limit.valid());
      result = ProcessSourcePattern(run.split(), "*.txt");
    }
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.content, test::ReadFile(root.path() / "in/a.txt"));
    EXPECT_EQ(kAck, test::ReadFile(root.path() / "in/b.txt")) << "the run ended before b.txt";
    const std::string log = run.TakeLog();
    EXPECT_EQ(std::string::npos, log.find("b.txt")) << log;
    EXPECT_NE(" \n", log.substr(log.size() - 2)) << "no file was handled to its end";
  }
}
#endif

// Over the patterns too the run goes on after a file's own fault, and ends with the first fault's
// code; a fault that ends the run keeps that code as well.
TEST_F(SourceFiles, RunEndsWithTheFirstFaultsCode) {
  test::WriteFile(Path("in/a.txt"), std::string("\0", 1) + kInvoice);  // 8, its own
  test::WriteFile(Path("in/b.txt"), kAck);
  test::WriteFile(Path("in/" + std::string(246, 'c') + ".dat"), kAck);  // 3, its own
  test::WriteFile(Path("in/d.xml"), kInvoice);
  fs::remove_all(Path("fak"));  // 6 for d.xml's message, which ends the run
  test::WriteFile(Path("in/e.xml"), kAck);
  config::RunConfig& config = captured_.config();
  const char* const patterns[] = {"*.txt", "*.dat", "*.xml"};
  config.SourceFilesCount = 3;
  for (int slot = 0; slot < 3; ++slot) {
    std::snprintf(config.SourceFiles[slot], sizeof config.SourceFiles[slot], "%s", patterns[slot]);
  }
  EXPECT_EQ(ResultCode::kZeroByte, ProcessSources(context()));
  EXPECT_FALSE(fs::exists(Path("in/b.txt"))) << "handled after a.txt";
  EXPECT_TRUE(fs::exists(Path("in/d.xml")));
  EXPECT_TRUE(fs::exists(Path("in/e.xml"))) << "the run ended at d.xml";
  const std::string log = captured_.TakeLog();
  EXPECT_NE(std::string::npos, log.find("saknas: SourceFolder\n")) << "the second pattern ran";
  EXPECT_EQ(std::string::npos, log.find("e.xml")) << log;
}

}  // namespace
}  // namespace finvsort::split
