// The message splitter: framing, naming, copying with the encoding rewrite, and failures.
#include "split/message_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "config/name_template.h"
#include "platform/platform.h"
#include "report/reporter.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

using config::FolderId;

// Runs SplitSourceFile end to end: the tests build source bytes in memory, have them split from a
// temporary file, and compare the result code, the message count, the files in the kinds' folders
// and the run log. Folder texts, name templates and the encoding switch live in one shared run, so
// they have to be set before the split starts. Output files and log lines pile up in the same run,
// which is why the table tests empty the folders from case to case: a leftover file would push the
// next message of that name to a numbered one. Two tests need POSIX features and are skipped on
// Windows.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
// The values of the two paths are joined by an underscore: seller A and date 20060208 give
// A_20060208.xml. A path without a value still leaves its separator, as in T_.xml.
constexpr char kInvoiceTemplate[] =
    "SellerPartyDetails/SellerOrganisationName + InvoiceDetails/InvoiceDate";
// Three paths give two separators, as in Buyer_FI12_OKOYFIHH.xml.
constexpr char kReceiverInfoTemplate[] =
    "BuyerPartyDetails/BuyerOrganisationName + InvoiceRecipientDetails/InvoiceRecipientAddress + "
    "InvoiceRecipientDetails/InvoiceRecipientIntermediatorAddress";

// An invoice root element named by the default template.
std::string InvoiceRoot(const std::string& seller, const std::string& date,
                        const std::string& more = "") {
  // The extra content goes in last, behind the seller and the date, so elements or text put there
  // come after the values that name the file.
  return "<Finvoice Version=\"1.3\"><SellerPartyDetails><SellerOrganisationName>" + seller +
         "</SellerOrganisationName></SellerPartyDetails><InvoiceDetails><InvoiceDate>" + date +
         "</InvoiceDate></InvoiceDetails>" + more + "</Finvoice>";
}

// The declaration names ISO-8859-1, which the encoding rewrite leaves alone, so the file written
// for this message holds the same bytes plus one CR LF whatever the switch says.
std::string Invoice(const std::string& seller, const std::string& date = "20060208") {
  return kDeclaration + std::string("\n") + InvoiceRoot(seller, date);
}

// A message of exactly size bytes whose content is filler text.
std::string InvoiceOfSize(std::size_t size) {
  // The filler goes inside the Note element, just before the closing tags, so the message stays
  // well framed at any length. The size must be at least that of the frame: the subtraction is
  // unsigned and would wrap to a huge count. The seller and date are fixed, so the file is named
  // Big_1.xml.
  const std::string frame = kDeclaration + InvoiceRoot("Big", "1", "<Note></Note>");
  std::string message = frame;
  message.insert(message.size() - std::strlen("</Note></Finvoice>"), size - frame.size(), 'x');
  return message;
}

// One run with its own output area and source folder per test. The members are set up before the
// constructor's body, which relies on out_ and captured_ being ready when it makes the folders.
class MessageSplitter : public ::testing::Test {
 protected:
  // Each kind gets a folder of its own, so a message sorted as the wrong kind shows up as a file
  // missing from one list.
  MessageSplitter() {
    SetFolder(FolderId::kFinvoice, "Fakturor");
    SetFolder(FolderId::kFinvoiceack, "Returinformation");
    SetFolder(FolderId::kFinvoiceReceiverInfo, "Mottagning");
    SetTemplates(kInvoiceTemplate, kReceiverInfoTemplate);
  }

  config::RunConfig& settings() { return captured_.config(); }
  SplitContext& context() { return captured_.split(); }

  // The text ends in a slash, so callers append a file name to it directly.
  std::string FolderPath(FolderId folder) const { return folders_[static_cast<int>(folder)]; }

  // Makes the folder in the output area and points the kind's setting at it.
  void SetFolder(FolderId folder, const std::string& name) {
    // The folder is made through its path, while the setting gets the text with the closing slash;
    // both have to name the same place.
    const std::filesystem::path path = out_.path() / name;
    std::filesystem::create_directories(path);
    SetFolderText(folder, out_.FolderText() + name + "/");
  }

  // Changes the setting without making the folder, which lets a test point a kind at a folder that
  // does not exist. The copy in folders_ has to change along with the run's setting, or FolderPath
  // and WritingLine would expect files in the old place.
  void SetFolderText(FolderId folder, const std::string& text) {
    folders_[static_cast<int>(folder)] = text;
    captured_.SetFolderText(folder, text);
  }

  void SetTemplates(const char* invoice, const char* receiverInfo) {
    // A fatal assertion needs a function returning void, and leaves just that function. After a
    // rejected template the calling constructor or test therefore runs on, with the failure
    // recorded.
    ASSERT_TRUE(captured_.SetTemplates(invoice, receiverInfo));
  }

  // Puts the bytes through a real file and a new reader on each call, so nothing read from an
  // earlier source can carry over. Settings, folders and log do carry over from one call to the
  // next within a test.
  ResultCode Split(const std::string& bytes, int& count) {
    const std::filesystem::path path = source_.path() / "source.xml";
    test::WriteFile(path, bytes);
    platform::InputFile file;
    int osError = 0;
    // A failed open is recorded but does not stop the call, because a fatal assertion cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(file.Open(path.generic_string().c_str(), &osError));
    // The reader is built on the file, so it is declared after it and destroyed before it.
    auto reader = std::make_unique<SourceReader>(file);
    // No split can yield -1, so a count left unset fails the comparison, even where zero messages
    // are expected.
    count = -1;
    return SplitSourceFile(context(), *reader, static_cast<Position>(bytes.size()), count);
  }

  // The files of a kind's folder, by name, with their contents.
  std::vector<std::pair<std::string, std::string>> Files(FolderId folder) const {
    std::vector<std::pair<std::string, std::string>> files;
    // Directory order is unspecified, hence the sort below. Expected lists have to be in byte
    // order too: a dot sorts before an underscore, so Finvoiceack.xml comes before
    // Finvoiceack_1.xml, and capitals come before small letters.
    for (const auto& entry : std::filesystem::directory_iterator(FolderPath(folder))) {
      files.emplace_back(entry.path().filename().string(), test::ReadFile(entry.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The line carries the folder text exactly as it was set, followed by the name, so log
  // comparisons also check which folder was chosen.
  std::string WritingLine(FolderId folder, const std::string& name) const {
    return "   Skrivs " + FolderPath(folder) + name + "\n";
  }

  test::CapturedRun captured_;
  test::ScopedTempDir out_;
  test::ScopedTempDir source_;
  // Indexed by the numeric value of FolderId, which therefore has to stay below kFolderCount.
  std::string folders_[kFolderCount];
};

using FileList = std::vector<std::pair<std::string, std::string>>;

// Checks where a message begins and ends. It starts at the last declaration before its root and
// runs through the end tag; what lies before, between and after messages is dropped without a log
// line. Neither of the tie messages has a date, so they are named T_.xml and U_.xml.
TEST_F(MessageSplitter, FramesMessagesBetweenOtherBytes) {
  const std::string a = Invoice("A");
  const std::string b = Invoice("B");
  // CR LF behind a name lets a longer name match as well; the tag then frames an invoice.
  const std::string seller = "<SellerPartyDetails><SellerOrganisationName>";
  const std::string tieInfo = kDeclaration + std::string("<Finvoice\r\nReceiverInfo>") + seller +
                              "T</SellerOrganisationName></SellerPartyDetails></Finvoice>";
  const std::string tieAck = kDeclaration + std::string("<Fin\r\nvoiceack>") + seller +
                             "U</SellerOrganisationName></SellerPartyDetails></Finvoice>";
  struct Case {
    std::string source;
    FileList files;
    const char* why;
  };
  // The expected contents end in CR LF even where the source has none, since the splitter adds one
  // line end of its own to each file.
  const Case kCases[] = {
      {"", {}, "an empty source"},
      {InvoiceRoot("A", "1"), {}, "no declaration at all"},
      {"junk " + a + "\r\n junk",
       {{"A_20060208.xml", a + "\r\n"}},
       "bytes around a message go nowhere"},
      {"<?xml version=\"1.0\"?>\n" + a,
       {{"A_20060208.xml", a + "\r\n"}},
       "two declarations: the message starts at the second"},
      {"<?xml version=\"1.0\"?>\n<?xml version=\"1.1\"?><!-- -->\r\n" + a,
       {{"A_20060208.xml", a + "\r\n"}},
       "three declarations: the message starts at the last"},
      {std::string(kDeclaration) + "<Other>text</Other>" + a,
       {{"A_20060208.xml", a + "\r\n"}},
       "a message of another root is skipped up to the invoice's own declaration"},
      {a + InvoiceRoot("X", "1") + b,
       {{"A_20060208.xml", a + "\r\n"}, {"B_20060208.xml", b + "\r\n"}},
       "a root without a declaration of its own is not written"},
      {a + kDeclaration + "<Other/>",
       {{"A_20060208.xml", a + "\r\n"}},
       "a declaration with no root after it ends the split"},
      {tieInfo,
       {{"T_.xml", tieInfo + "\r\n"}},
       "a tag found as Finvoice and FinvoiceReceiverInfo at once is an invoice"},
      {tieAck,
       {{"U_.xml", tieAck + "\r\n"}},
       "a tag found as Finvoice and Finvoiceack at once is an invoice"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Most cases write A_20060208.xml. Were the file of the case before still there, the next one
    // would come out as A_20060208_1.xml and the list would not match.
    for (FolderId folder : {FolderId::kFinvoice, FolderId::kFinvoiceack}) {
      for (const auto& entry : std::filesystem::directory_iterator(FolderPath(folder))) {
        std::filesystem::remove(entry.path());
      }
    }
    int count = -1;
    EXPECT_EQ(ResultCode::kOk, Split(c.source, count));
    // The count covers all kinds together, so it also catches an extra message that went to the
    // receiver info folder, which this loop does not list.
    EXPECT_EQ(static_cast<int>(c.files.size()), count);
    EXPECT_EQ(c.files, Files(FolderId::kFinvoice));
    EXPECT_TRUE(Files(FolderId::kFinvoiceack).empty());
    // The expected lines follow the file list, which is sorted by name. That matches the order of
    // writing here because the sources with two messages hold A before B.
    std::string log;
    for (const auto& file : c.files) {
      log += WritingLine(FolderId::kFinvoice, file.first);
    }
    EXPECT_EQ(log, captured_.TakeLog());
  }
}

// A message whose range holds the start of a later message before its own end tag, or that has no
// end tag, is not written: the notice stands in place of its "Skrivs " line, and framing goes on
// from the later message's declaration.
TEST_F(MessageSplitter, ReportsIncompleteMessagesAndGoesOnFromTheNextDeclaration) {
  const std::string a = Invoice("A");
  const std::string b = Invoice("B");
  const std::string ack = std::string(kDeclaration) + "<Finvoiceack><Text>x</Text></Finvoiceack>";
  // Stops inside the seller element, so neither that element nor the root is closed. Whatever a
  // case appends decides whether a later message or the end of the file is met first.
  const std::string open = std::string(kDeclaration) + "\r\n<Finvoice><SellerPartyDetails>";
  const std::string notice = "   Meddelandet saknar sluttagg och skrivs inte.\n";
  const std::string writeA = WritingLine(FolderId::kFinvoice, "A_20060208.xml");
  const std::string writeB = WritingLine(FolderId::kFinvoice, "B_20060208.xml");
  const std::string writeAck = WritingLine(FolderId::kFinvoiceack, "Finvoiceack.xml");
  // A complete invoice whose content holds a declaration (with or without a root after it).
  const auto invoiceHolding = [](const std::string& inside) {
    return kDeclaration + InvoiceRoot("C", "1", "<Note>" + inside + "</Note>");
  };
  // What follows this declaration is plain text up to the invoice's own end tag. A start needs a
  // declaration with a root after it, so the search finds none within the message.
  const std::string declarationInside = invoiceHolding("<?xml version='1.0'?>text");
  const std::string commentedStart = invoiceHolding("<!-- <?xml?><Finvoiceack> -->");
  // Unlike a comment, a CDATA section does not hide a start. The acknowledgement inside is written
  // as a message, and the outer invoice is given up with a notice.
  const std::string ackInCdata = invoiceHolding("<![CDATA[" + ack + "]]>");
  const std::string invoiceInCdata = invoiceHolding("<![CDATA[" + b + "]]>");
  struct Case {
    std::string source;
    FileList invoices;
    FileList acks;
    std::string log;
    const char* why;
  };
  // In the case with a root after the end tag, the declaration in the note and that root would
  // together look like a start if the search ran past the end tag. The root has no declaration of
  // its own behind the invoice either, so it is not written and the count stays 1.
  const Case kCases[] = {
      {a + open + ack,
       {{"A_20060208.xml", a + "\r\n"}},
       {{"Finvoiceack.xml", ack + "\r\n"}},
       writeA + notice + writeAck,
       "the end tag is missing before a message of another kind"},
      {open + "<Row>" + b,
       {{"B_20060208.xml", b + "\r\n"}},
       {},
       notice + writeB,
       "the end tag found belongs to a later message of the same kind"},
      {a + open + "<Row>",
       {{"A_20060208.xml", a + "\r\n"}},
       {},
       writeA + notice,
       "no end tag at the end of the file"},
      {open, {}, {}, notice, "the only message is incomplete"},
      {a + std::string(kDeclaration) + "<Finvoiceack>" + b,
       {{"A_20060208.xml", a + "\r\n"}, {"B_20060208.xml", b + "\r\n"}},
       {},
       writeA + notice + writeB,
       "an incomplete message between two complete ones"},
      {open + "<?xml version='1.0'?>\r\n" + ack,
       {},
       {{"Finvoiceack.xml", ack + "\r\n"}},
       notice + writeAck,
       "framing goes on from the first later declaration; the message takes the last one"},
      {declarationInside,
       {{"C_1.xml", declarationInside + "\r\n"}},
       {},
       WritingLine(FolderId::kFinvoice, "C_1.xml"),
       "a declaration without a root after it does not start a message"},
      {commentedStart,
       {{"C_1.xml", commentedStart + "\r\n"}},
       {},
       WritingLine(FolderId::kFinvoice, "C_1.xml"),
       "a message start inside a comment does not count"},
      {declarationInside + "<Finvoiceack></Finvoiceack>",
       {{"C_1.xml", declarationInside + "\r\n"}},
       {},
       WritingLine(FolderId::kFinvoice, "C_1.xml"),
       "a root after the end tag does not make the message incomplete"},
      {ackInCdata,
       {},
       {{"Finvoiceack.xml", ack + "\r\n"}},
       notice + writeAck,
       "a whole message inside CDATA is a message start: the outer one is not written"},
      {invoiceInCdata,
       {{"B_20060208.xml", b + "\r\n"}},
       {},
       notice + writeB,
       "the same with a message of the same kind inside CDATA"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    for (FolderId folder : {FolderId::kFinvoice, FolderId::kFinvoiceack}) {
      for (const auto& entry : std::filesystem::directory_iterator(FolderPath(folder))) {
        std::filesystem::remove(entry.path());
      }
    }
    int count = -1;
    EXPECT_EQ(ResultCode::kOk, Split(c.source, count));
    // Incomplete messages leave a notice but are not counted, and the split still returns kOk.
    EXPECT_EQ(static_cast<int>(c.invoices.size() + c.acks.size()), count);
    EXPECT_EQ(c.invoices, Files(FolderId::kFinvoice));
    EXPECT_EQ(c.acks, Files(FolderId::kFinvoiceack));
    // Without an open log the text compared is empty, so a case that expects lines fails on the
    // comparison.
    EXPECT_EQ(c.log, captured_.reporter().LogIsOpen() ? captured_.TakeLog() : "");
  }
}

// The source order, receiver info, feedback, invoice, differs from the usual order of the kinds in
// these tests. The log has to follow the positions in the source, not work through one kind after
// another.
TEST_F(MessageSplitter, WritesThreeKindsIntoTheirFoldersInSourceOrder) {
  const std::string info = std::string(kDeclaration) +
                           "<FinvoiceReceiverInfo><BuyerPartyDetails><BuyerOrganisationName>Buyer"
                           "</BuyerOrganisationName></BuyerPartyDetails><InvoiceRecipientDetails>"
                           "<InvoiceRecipientAddress>FI12</InvoiceRecipientAddress>"
                           "<InvoiceRecipientIntermediatorAddress>OKOYFIHH"
                           "</InvoiceRecipientIntermediatorAddress></InvoiceRecipientDetails>"
                           "</FinvoiceReceiverInfo>";
  const std::string ack = std::string(kDeclaration) + "<Finvoiceack><Text>x</Text></Finvoiceack>";
  const std::string invoice = Invoice("Seller");
  int count = -1;
  EXPECT_EQ(ResultCode::kOk, Split(info + "\n" + ack + "\n" + invoice + "\n", count));
  EXPECT_EQ(3, count);
  EXPECT_EQ((FileList{{"Buyer_FI12_OKOYFIHH.xml", info + "\r\n"}}),
            Files(FolderId::kFinvoiceReceiverInfo));
  EXPECT_EQ((FileList{{"Finvoiceack.xml", ack + "\r\n"}}), Files(FolderId::kFinvoiceack));
  EXPECT_EQ((FileList{{"Seller_20060208.xml", invoice + "\r\n"}}), Files(FolderId::kFinvoice));
  EXPECT_EQ(WritingLine(FolderId::kFinvoiceReceiverInfo, "Buyer_FI12_OKOYFIHH.xml") +
                WritingLine(FolderId::kFinvoiceack, "Finvoiceack.xml") +
                WritingLine(FolderId::kFinvoice, "Seller_20060208.xml"),
            captured_.TakeLog());
}

// The file has to equal the message plus a single CR LF, though the source already has one behind
// the message: copying that one as well would give two. The lengths sit around 2009 bytes, the
// chunk in which content is copied, and 3 * 2009 + 7 is 6034 bytes, three full chunks and a short
// one.
TEST_F(MessageSplitter, CopiesBytesUnchangedWithOneLineEndAdded) {
  struct Case {
    std::string message;
    const char* why;
  };
  const Case kCases[] = {
      {std::string(kDeclaration) + "\r\n<Finvoice>\r\n<Row>a\r\nb</Row>\r\n</Finvoice>",
       "line ends inside stay; the CR LF after the message is not copied"},
      {InvoiceOfSize(2009), "exactly one chunk"},
      {InvoiceOfSize(2010), "one chunk and one byte"},
      {InvoiceOfSize(3 * 2009 + 7), "several chunks"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // The sized messages share the name Big_1.xml, and the check below wants exactly one file in
    // the folder.
    for (const auto& entry : std::filesystem::directory_iterator(FolderPath(FolderId::kFinvoice))) {
      std::filesystem::remove(entry.path());
    }
    int count = -1;
    EXPECT_EQ(ResultCode::kOk, Split(c.message + "\r\n", count));
    EXPECT_EQ(1, count);
    const FileList files = Files(FolderId::kFinvoice);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(c.message + "\r\n", files[0].second);
  }
}

// A value is 13 bytes with its quotes, and rewriting it drops the final 5, which makes the file
// one byte shorter. It is recognised when all 13 bytes lie in the same 2009-byte chunk, counted
// from the start of the message.
TEST_F(MessageSplitter, RewritesTheEncodingValueWithinEachChunk) {
  const std::string head = "<?xml version=\"1.0\" encoding=";
  const std::string root = "<Finvoice><Note>";
  const std::string tail = "</Note></Finvoice>";
  // A message whose value "ISO-8859-15" in double quotes starts at offset at.
  const auto valueAt = [&](std::size_t at) {
    std::string message = head + "'x'?>" + root;
    message += std::string(at - message.size(), 'y') + "\"ISO-8859-15\"" + tail;
    return message;
  };
  struct Case {
    int rewriteSwitch;
    std::string message;
    std::string expected;
    const char* why;
  };
  // The switch has three states: 0 turns the rewrite off, while 1 and the unset value -1 both
  // leave it on.
  const Case kCases[] = {
      {-1, head + "\"ISO-8859-15\"?>" + root + tail, head + "\"ISO-8859-1\"?>" + root + tail,
       "the declaration's value, with the switch not given"},
      {1, head + "\"iso-8859-15\"?>" + root + tail, head + "\"iso-8859-1\"?>" + root + tail,
       "lower case stays lower case"},
      {1, head + "\"IsO-8859-15\"?>" + root + tail, head + "\"IsO-8859-1\"?>" + root + tail,
       "mixed case too"},
      {1, head + "'ISO-8859-15'?>" + root + tail, head + "'ISO-8859-15'?>" + root + tail,
       "single quotes are not rewritten"},
      {0, head + "\"ISO-8859-15\"?>" + root + tail, head + "\"ISO-8859-15\"?>" + root + tail,
       "the switch set to NO"},
      {1, head + "'x'?>" + root + "\"ISO-8859-15\" and \"ISO-8859-15\"" + tail,
       head + "'x'?>" + root + "\"ISO-8859-1\" and \"ISO-8859-1\"" + tail,
       "in element text, every occurrence"},
      {1, head + "'x'?>" + root + "\"ISO-8859-15\"\"ISO-8859-15\"" + tail,
       head + "'x'?>" + root + "\"ISO-8859-1\"\"ISO-8859-15\"" + tail,
       "the quote right after a rewritten value opens no other value"},
      {1, head + "\"ISO-8859-1\"?>" + root + tail, head + "\"ISO-8859-1\"?>" + root + tail,
       "ISO-8859-1 itself stays"},
      {1, valueAt(2009 - 13),
       [&] {
         std::string m = valueAt(2009 - 13);
         // The opening quote is at 1996 and the closing one at 2008, the last byte of the first
         // chunk. The 5 to drop is 11 bytes after the opening quote, at 2007, which is 2009 - 2.
         // One byte further on, the closing quote falls into the next chunk and the value stays as
         // it is.
         m.erase(2009 - 2, 1);
         return m;
       }(),
       "a value ending on the last byte of the first chunk"},
      {1, valueAt(2009 - 12), valueAt(2009 - 12), "a value crossing into the second chunk"},
      {1, valueAt(2009),
       [&] {
         std::string m = valueAt(2009);
         // The value starts at 2009 and its 5 lies at 2020, again 11 bytes after the opening
         // quote.
         m.erase(2009 + 11, 1);
         return m;
       }(),
       "a value at the start of the second chunk"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    for (const auto& entry : std::filesystem::directory_iterator(FolderPath(FolderId::kFinvoice))) {
      std::filesystem::remove(entry.path());
    }
    // The setting lasts beyond one Split, so every case sets it afresh.
    settings().ChangeIso885915ToIso88591 = c.rewriteSwitch;
    int count = -1;
    EXPECT_EQ(ResultCode::kOk, Split(c.message, count));
    EXPECT_EQ(1, count);
    const FileList files = Files(FolderId::kFinvoice);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(c.expected + "\r\n", files[0].second);
  }
}

// The rewrite as described, one byte at a time over each chunk of 2009 bytes on its own.
std::string RewriteByChunks(const std::string& message) {
  // Setting bit 0x20 turns an ASCII capital into its small letter, so each letter matches in
  // either case independently of the others, as in IsO.
  const auto letter = [](char c, char lower) { return (c | 0x20) == lower; };
  std::string out;
  for (std::size_t start = 0; start < message.size(); start += 2009) {
    std::string chunk = message.substr(start, 2009);
    std::size_t p = 0;
    // The size is tested first because the subtraction is unsigned: a last chunk of one byte would
    // otherwise give a huge limit and reads past the end. Both tests use the current size, which
    // drops by one with each value rewritten.
    while (chunk.size() >= 13 && p <= chunk.size() - 13) {
      if (chunk[p] == '"' && letter(chunk[p + 1], 'i') && letter(chunk[p + 2], 's') &&
          letter(chunk[p + 3], 'o') && chunk.compare(p + 4, 8, "-8859-15") == 0 &&
          chunk[p + 12] == '"') {
        // Takes out the 5, leaving 12 bytes of the value. The step of 13 then also passes the byte
        // behind the closing quote. With two values back to back, that byte is the second one's
        // opening quote, so the second value stays unchanged.
        chunk.erase(p + 11, 1);
        p += 13;
      } else {
        ++p;
      }
    }
    out += chunk;
  }
  return out;
}

// Long messages go out in few large writes, yet each 2009-byte chunk is rewritten on its own:
// values thick on the ground, many across chunk borders, in messages up to more than twice the
// copy buffer, and lengths that end right at its edge with and without room for the CR LF.
TEST_F(MessageSplitter, RewritesLongMessagesChunkByChunkWhateverTheirLength) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><Finvoice><Note>";
  const std::string tail = "</Note></Finvoice>";
  // No piece holds an angle bracket, so random content cannot form a tag or a declaration and the
  // message stays a single invoice. Half values and lone quotes are there to make near misses, and
  // to let neighbouring pieces join into a full value.
  const char* const kPieces[] = {"\"ISO-8859-15\"",
                                 "\"iso-8859-15\"",
                                 "\"IsO-8859-15\"",
                                 "\"",
                                 "'ISO-8859-15'",
                                 "\"ISO-8859-1\"",
                                 "x",
                                 "\r\n",
                                 "\"ISO-8859-15",
                                 "ISO-8859-15\""};
  // The fixed seed gives the same messages on every run, so a failure can be repeated. The
  // unsigned arithmetic wraps by definition, and the upper bits are used because the low bits of
  // such a generator repeat after a short period.
  unsigned state = 12345;
  const auto random = [&state] {
    state = state * 1103515245U + 12345U;
    return state >> 16;
  };
  // A message of exactly size bytes: values and quotes at random, then filler.
  const auto message = [&](std::size_t size) {
    std::string body;
    // The size has to cover the 78 bytes of head and tail, or the unsigned subtraction wraps. The
    // smallest case has 2009.
    const std::size_t room = size - head.size() - tail.size();
    while (body.size() < room) {
      body += kPieces[random() % (sizeof kPieces / sizeof kPieces[0])];
    }
    // The longest piece is 13 bytes, so the loop can overshoot by up to 12; the cut brings the
    // message to its exact size and may leave a partial value right before the closing tags.
    body.resize(room, 'x');
    return head + body + tail;
  };
  const std::size_t kBufferEdge = 256 * 1024;  // the copy buffer
  // Integer division first: 262144 / 2009 is 130, so the full chunks take 261170 bytes and 974
  // remain up to the edge. The two sizes built from this are thus 262143 and 262142 bytes.
  const std::size_t kFullChunks = kBufferEdge / 2009 * 2009;
  struct Case {
    int rewriteSwitch;
    std::size_t size;
    const char* why;
  };
  const Case kCases[] = {
      {1, 2009, "one chunk exactly"},
      {1, 2009 * 7 + 1, "a last chunk of one byte"},
      {1, 100000, "many chunks in one write"},
      {1, kFullChunks + (kBufferEdge - kFullChunks) - 1, "the buffer full but for one byte"},
      {1, kFullChunks + (kBufferEdge - kFullChunks) - 2, "the buffer full but for the CR LF"},
      {1, kBufferEdge * 2 + 4567, "more than twice the buffer"},
      {0, kBufferEdge - 1, "no rewrite: the buffer full but for one byte"},
      {0, kBufferEdge, "no rewrite: the buffer exactly full"},
      {0, kBufferEdge * 2 + 1, "no rewrite: more than twice the buffer"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    for (const auto& entry : std::filesystem::directory_iterator(FolderPath(FolderId::kFinvoice))) {
      std::filesystem::remove(entry.path());
    }
    settings().ChangeIso885915ToIso88591 = c.rewriteSwitch;
    const std::string bytes = message(c.size);
    int count = -1;
    // The six bytes in front shift the message within the source. The model starts counting at the
    // message, so the results agree only if the splitter's chunks start there as well.
    EXPECT_EQ(ResultCode::kOk, Split("junk\r\n" + bytes + "\r\n", count));
    EXPECT_EQ(1, count);
    const FileList files = Files(FolderId::kFinvoice);
    ASSERT_EQ(1u, files.size());
    const std::string expected = c.rewriteSwitch != 0 ? RewriteByChunks(bytes) : bytes;
    // The lengths are compared first, and the contents through a plain true or false, so a
    // mismatch does not print a message of up to half a megabyte. The 2 is the added CR LF.
    EXPECT_EQ(expected.size() + 2, files[0].second.size());
    EXPECT_TRUE(files[0].second == expected + "\r\n");
  }
}

// Blanks and the byte F6 each become an underscore in the name, while the hyphens of the date
// stay. The file contents keep the original bytes. The second message begins right after the first
// one's end tag and gets _1 before the extension.
TEST_F(MessageSplitter, NamesInvoicesAfterSellerAndDateAndNumbersRepeats) {
  const std::string message = Invoice("Oy F\xF6retag Ab", "2006-02-08");
  int count = -1;
  EXPECT_EQ(ResultCode::kOk, Split(message + message, count));
  EXPECT_EQ(2, count);
  EXPECT_EQ((FileList{{"Oy_F_retag_Ab_2006-02-08.xml", message + "\r\n"},
                      {"Oy_F_retag_Ab_2006-02-08_1.xml", message + "\r\n"}}),
            Files(FolderId::kFinvoice));
  EXPECT_EQ(WritingLine(FolderId::kFinvoice, "Oy_F_retag_Ab_2006-02-08.xml") +
                WritingLine(FolderId::kFinvoice, "Oy_F_retag_Ab_2006-02-08_1.xml"),
            captured_.TakeLog());
}

TEST_F(MessageSplitter, NumbersManyMessagesOfOneNameInOrderAroundTakenNames) {
  // Taken beforehand: the plain name, 2 and 4. A run of one name goes on after the number it chose
  // last, and still passes over what was taken before it.
  const std::string folder = FolderPath(FolderId::kFinvoice);
  for (const char* taken : {"A_1.xml", "A_1_2.xml", "A_1_4.xml"}) {
    test::WriteFile(folder + taken, "earlier");
  }
  const std::string message = Invoice("A", "1");
  // Six messages in a row take 1, 3, 5, 6, 7 and 8, as 2 and 4 are passed over.
  std::string source;
  for (int i = 0; i < 6; ++i) {
    source += message + "\r\n";
  }
  int count = -1;
  // A different name breaks the run, and the A message after it still gets the next free number,
  // 9. The 1 in B_1.xml is the date, not a number for a repeat.
  EXPECT_EQ(ResultCode::kOk, Split(source + Invoice("B", "1") + message, count));
  EXPECT_EQ(8, count);
  std::string expected;
  for (const char* name : {"A_1_1.xml", "A_1_3.xml", "A_1_5.xml", "A_1_6.xml", "A_1_7.xml",
                           "A_1_8.xml", "B_1.xml", "A_1_9.xml"}) {
    expected += WritingLine(FolderId::kFinvoice, name);
  }
  EXPECT_EQ(expected, captured_.TakeLog());
  // The name was passed over, and the earlier contents are still there.
  EXPECT_EQ("earlier", test::ReadFile(folder + "A_1_4.xml"));
}

TEST_F(MessageSplitter, NamesFromAbsentPathsDeviceNamesAndTheFixedFeedbackName) {
  struct Case {
    const char* invoiceTemplate;
    std::string source;
    FolderId folder;
    std::vector<std::string> names;
    const char* why;
  };
  const std::string ack = std::string(kDeclaration) + "<Finvoiceack></Finvoiceack>";
  // With a single path there is no separator, so an absent value leaves nothing and the number
  // alone is the name, from 1.xml on. For a device name the underscore is added first and the
  // number follows with its own: NUL gives NUL_ and then NUL__1. The check ignores case but keeps
  // the spelling, as com1 shows.
  const Case kCases[] = {
      {"Missing/One + Missing/Two",
       Invoice("A"),
       FolderId::kFinvoice,
       {"_.xml"},
       "two absent paths leave their separator"},
      {"Missing/One",
       Invoice("A") + Invoice("B"),
       FolderId::kFinvoice,
       {"1.xml", "2.xml"},
       "one absent path gives an empty name part, numbered from 1"},
      {"SellerPartyDetails/SellerOrganisationName",
       Invoice("NUL") + Invoice("NUL") + Invoice("com1"),
       FolderId::kFinvoice,
       {"NUL_.xml", "NUL__1.xml", "com1_.xml"},
       "a Windows device name gets an underscore before its number and extension"},
      {kInvoiceTemplate,
       ack + ack,
       FolderId::kFinvoiceack,
       {"Finvoiceack.xml", "Finvoiceack_1.xml"},
       "feedback has a fixed name"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // The templates stay set in the run, so each case sets its own.
    SetTemplates(c.invoiceTemplate, kReceiverInfoTemplate);
    int count = -1;
    EXPECT_EQ(ResultCode::kOk, Split(c.source, count));
    EXPECT_EQ(static_cast<int>(c.names.size()), count);
    std::vector<std::string> names;
    // Files returns a finished list, so removing files inside the loop does not disturb the walk
    // through the folder.
    for (const auto& file : Files(c.folder)) {
      names.push_back(file.first);
      std::filesystem::remove(FolderPath(c.folder) + file.first);
    }
    EXPECT_EQ(c.names, names);
    (void)captured_.TakeLog();
  }
}

TEST_F(MessageSplitter, CutsFolderAndNamePartAt253Bytes) {
  const int folderLength = static_cast<int>(FolderPath(FolderId::kFinvoice).size());
  // The budget covers the folder text and the name without its extension. The temporary folder's
  // length differs between machines, so the room is worked out here; it must be at least 3 for the
  // lengths used below.
  const int room = kMessageNameBudget - folderLength;
  struct Case {
    std::string seller;
    std::string name;
    const char* why;
  };
  // With a room of 200, the last case has 197 letters, the separator and the first two digits of
  // 20060208, exactly 200 bytes before the extension. In the first case the seller fills the room
  // alone, so neither separator nor date fits.
  const Case kCases[] = {
      {std::string(300, 'a'), std::string(room, 'a') + ".xml", "a long value is cut"},
      {std::string(room - 1, 'b'), std::string(room - 1, 'b') + "_.xml",
       "the separator fills the last byte; no value follows it"},
      {std::string(room - 3, 'c'), std::string(room - 3, 'c') + "_20.xml",
       "the second value is cut to the room left"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    int count = -1;
    EXPECT_EQ(ResultCode::kOk, Split(Invoice(c.seller), count));
    EXPECT_EQ(1, count);
    const FileList files = Files(FolderId::kFinvoice);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(c.name, files[0].first);
    std::filesystem::remove(FolderPath(FolderId::kFinvoice) + files[0].first);
    (void)captured_.TakeLog();
  }
}

TEST_F(MessageSplitter, ReportsAFolderThatCannotTakeTheFile) {
  // Only the setting changes here and no folder is made, so creating the file fails with ENOENT.
  SetFolderText(FolderId::kFinvoice, out_.FolderText() + "Missing/");
  int count = -1;
  EXPECT_EQ(ResultCode::kCannotOpen, Split(Invoice("A"), count));
  EXPECT_EQ(0, count);
  // The line naming the file is logged before the open is tried, so it appears although no file
  // comes of it. The system's reason follows, then the splitter's own message.
  EXPECT_EQ(WritingLine(FolderId::kFinvoice, "A_20060208.xml") + "   " +
                platform::ErrorText(ENOENT) + "\n   " +
                report::MessageText(report::MessageId::kFileOpenFailed) + "\n",
            captured_.TakeLog());
}

TEST_F(MessageSplitter, PassesOnAByteOfValueZero) {
  // The searches for the kinds that do not occur read on to the end of the file, so the byte
  // behind the message ends the split before the message is written.
  const std::string message = Invoice("A");
  int count = -1;
  // The zero byte is added as a string of explicit length, since a literal holding it would end
  // there and append nothing.
  EXPECT_EQ(ResultCode::kZeroByte, Split(message + std::string(1, '\0') + "<Finvoice>", count));
  EXPECT_EQ(0, count);
  EXPECT_TRUE(Files(FolderId::kFinvoice).empty());
  // The reported position counts from 1: the zero byte lies at offset message.size(), so one is
  // added.
  EXPECT_EQ("   " + std::string(report::MessageText(report::MessageId::kSourceFaultyAtPosition)) +
                std::to_string(message.size() + 1) + "\n",
            captured_.TakeLog());
}

#ifndef _WIN32

// Finding a name free and creating the file are two steps, and the name can be taken in between.
// The link stands in for that: the creation has to refuse the existing name and move on to number
// 1, and the log names just the file that was really written.
TEST_F(MessageSplitter, NameTakenAfterTheQueryGoesToTheNextNumber) {
  // A dangling link: the status query finds nothing there, but the name is taken.
  const std::filesystem::path link = FolderPath(FolderId::kFinvoice) + "A_20060208.xml";
  const std::filesystem::path target = out_.path() / "target.xml";
  std::filesystem::create_symlink(target, link);
  const std::string message = Invoice("A");
  int count = -1;
  EXPECT_EQ(ResultCode::kOk, Split(message, count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(message + "\r\n", test::ReadFile(FolderPath(FolderId::kFinvoice) + "A_20060208_1.xml"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(target)) << "nothing was written through the link";
  EXPECT_EQ(WritingLine(FolderId::kFinvoice, "A_20060208_1.xml"), captured_.TakeLog());
}

// The two small messages fit below the limit of 8192 bytes and the third, of 20000, does not. The
// files finished before the failure stay, and the partial one is removed.
TEST_F(MessageSplitter, WriteFailureRemovesTheFileAndKeepsTheEarlierOnes) {
  const std::string a = Invoice("A");
  const std::string b = Invoice("B");
  const std::string big = InvoiceOfSize(20000);
  const std::string source = a + b + big;
  // Written before the limit: the source and the run log's first line.
  test::WriteFile(source_.path() / "source.xml", source);
  captured_.reporter().ShowName("start", false);
  int count = -1;
  ResultCode result;
  {
    // The limit exists just within this block, so it is gone before the folder and the log are
    // checked.
    test::FileSizeLimit limit(8192);
    ASSERT_TRUE(limit.valid());
    platform::InputFile file;
    int osError = 0;
    ASSERT_TRUE(file.Open((source_.path() / "source.xml").generic_string().c_str(), &osError));
    auto reader = std::make_unique<SourceReader>(file);
    result = SplitSourceFile(context(), *reader, static_cast<Position>(source.size()), count);
  }
  EXPECT_EQ(ResultCode::kIoFailed, result);
  // The failed message is not counted, though its line is in the log.
  EXPECT_EQ(2, count);
  EXPECT_EQ((FileList{{"A_20060208.xml", a + "\r\n"}, {"B_20060208.xml", b + "\r\n"}}),
            Files(FolderId::kFinvoice));
  EXPECT_EQ("start\n" + WritingLine(FolderId::kFinvoice, "A_20060208.xml") +
                WritingLine(FolderId::kFinvoice, "B_20060208.xml") +
                WritingLine(FolderId::kFinvoice, "Big_1.xml") + "   " + platform::ErrorText(EFBIG) +
                "\n   " + report::MessageText(report::MessageId::kFileWriteFailed) + "\n",
            captured_.TakeLog());
}

#else  // _WIN32

// The same test name exists on both platforms, so a Windows run lists it as skipped instead of
// lacking it.
TEST_F(MessageSplitter, NameTakenAfterTheQueryGoesToTheNextNumber) {
  GTEST_SKIP() << "needs a dangling symbolic link, which Windows cannot make without privileges";
}

// Kept under the same name for the same reason as the test above.
TEST_F(MessageSplitter, WriteFailureRemovesTheFileAndKeepsTheEarlierOnes) {
  GTEST_SKIP() << "needs a file size limit (setrlimit), which Windows does not have";
}

#endif  // _WIN32

}  // namespace
}  // namespace finvsort::split
