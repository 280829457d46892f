// Source file processing in a temporary folder: the two guards that keep a source file whose
// bytes were not all archived, and the failures of the archive copy.
#include "split/source_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#endif

#include "platform/platform.h"
#include "report/reporter.h"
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

}  // namespace
}  // namespace finvsort::split
