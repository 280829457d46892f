// Tests of the tag scanner: the matching rules, comments, line ends, the byte 0, the ends of the
// range, failures of the source, and the copying of a range without line ends. Each scan runs with
// blocks of 1, 7 and the full capacity, so that no rule depends on where a block ends.
#include "split/tag_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

// A block of 1 puts a block end behind each byte, and one of 7 puts a block end inside a name as
// long as Finvoice, which has 8 letters. At 64 KiB the short sources of the tables lie whole in
// one block. A rule that held its state in the buffer and not in the scanner would give different
// outcomes for these sizes.
constexpr std::size_t kBlockSizes[] = {1, 7, std::size_t{64} * 1024, SourceReader::kBufferCapacity};

// One source file opened for reading, with a run whose reports can be read back.
class ScanFixture {
 public:
  // The source file is written into the folder of captured_, so the capture has to exist before
  // the body runs. The default block of 7 is for tests that do not vary the block size.
  explicit ScanFixture(std::string_view bytes, std::size_t blockSize = 7) {
    const std::filesystem::path path = captured_.folder() / "source.xml";
    test::WriteFile(path, bytes);
    int osError = 0;
    // An ASSERT cannot be used in a constructor, because it returns from the function. A failed
    // open is therefore recorded here with its error number, and the test runs on with a file that
    // is not open.
    EXPECT_TRUE(file_.Open(path.string().c_str(), &osError)) << osError;
    reader_ = std::make_unique<SourceReader>(file_, blockSize);
  }
  ScanFault& fault() { return captured_.fault(); }
  ResultCode Reported(ResultCode result) { return captured_.Reported(result); }
  SourceReader& reader() { return *reader_; }
  std::string TakeLog() { return captured_.TakeLog(); }

 private:
  // The order of the members matters: they are destroyed from the last to the first, so the reader
  // goes before the file it reads, and the file before the capture in whose folder it lies.
  test::CapturedRun captured_;
  platform::InputFile file_;
  std::unique_ptr<SourceReader> reader_;
};

// The log is copied out as text because the fixture that produced it is gone when Scan returns.
struct Outcome {
  ResultCode result;
  TagMatch match;
  std::string log;
};

// Each call builds a new fixture, so the reader starts with nothing buffered and the log holds the
// reports of this one scan. Both ends of the range are inclusive: the last byte of a source of 10
// bytes is reached with to = 9.
Outcome Scan(std::string_view bytes, const char* name, Position from, Position to,
             std::size_t blockSize) {
  ScanFixture fixture(bytes, blockSize);
  Outcome outcome{};
  // 99 is a value no case expects, so an output left untouched shows up as a wrong result, also
  // where no tag is found.
  outcome.match.tagStart = 99;  // the scanner must reset the outputs itself
  outcome.match.tagEnd = 99;
  outcome.match.selfClosing = 99;
  outcome.result =
      fixture.Reported(FindTag(fixture.fault(), name, fixture.reader(), from, to, outcome.match));
  // The log is taken after the result has passed through Reported; taken earlier, it could lack
  // the report of this scan.
  outcome.log = fixture.TakeLog();
  return outcome;
}

// The error number that every call on a file that is not open gives.
int ClosedFileError() {
  // The number is obtained from a real call at run time, so the expected report does not depend on
  // which number the platform uses.
  platform::InputFile closed;
  int osError = 0;
  (void)closed.Seek(0, &osError);
  return osError;
}

// Gives a report as it stands in the log: three blanks, the text and a line feed. Tests compare
// the whole log with one such line, so a second report or a missing one fails them too.
std::string Indented(const std::string& line) {
  return "   " + line + "\n";
}

// Positions count from 0, and tagEnd is the position of the closing > itself: "<Finvoice>" gives 0
// and 9. Where tagStart is -1, the tagEnd and selfClosing of the row are not used.
struct TagCase {
  std::string_view bytes;
  const char* name;
  Position tagStart;  // -1: not found
  Position tagEnd;
  int selfClosing;
  const char* why;
};

// Runs each case over its whole source, from 0 to the last byte, once per block size. The scans
// must also succeed and report nothing: a tag that is not found is an ordinary result, not an
// error.
void ExpectCases(const TagCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const TagCase& c = cases[i];
    for (std::size_t blockSize : kBlockSizes) {
      SCOPED_TRACE(std::string(c.why) + " (block " + std::to_string(blockSize) + ")");
      const Outcome outcome =
          Scan(c.bytes, c.name, 0, static_cast<Position>(c.bytes.size()) - 1, blockSize);
      EXPECT_EQ(ResultCode::kOk, outcome.result);
      EXPECT_EQ(c.tagStart, outcome.match.tagStart);
      // Not found has one fixed form, -1 for both positions and 0 for selfClosing, whatever the
      // row says. This is where the 99s set by Scan would show.
      EXPECT_EQ(c.tagStart < 0 ? -1 : c.tagEnd, outcome.match.tagEnd);
      EXPECT_EQ(c.tagStart < 0 ? 0 : c.selfClosing, outcome.match.selfClosing);
      EXPECT_EQ("", outcome.log);
    }
  }
}

// The expected positions can be counted off the literals. In "<Finvoice a='x>y'>" the < is byte 0,
// the name fills 1 to 8 and the first > is byte 14, so the tag ends there and not at the last >.
// In "<!---> <Finvoice>" the comment is still open after its third dash, and as no --> follows,
// the tag behind it is never seen.
TEST(TagScanner, FindsTagsByTheMatchingRules) {
  const TagCase kCases[] = {
      {"<Finvoice>", "Finvoice", 0, 9, 0, "the plain start tag"},
      {"<Finvoiceack>", "Finvoice", -1, -1, 0, "a longer name is another name"},
      {"<FinvoiceReceiverInfo>", "Finvoice", -1, -1, 0, "a longer name is another name"},
      {"<Finvoice Version='1.3'>", "Finvoice", 0, 23, 0, "attributes after a blank"},
      {"<Finvoice/>", "Finvoice", 0, 10, 1, "an empty-element tag"},
      {"<Finvoice />", "Finvoice", 0, 11, 1, "an empty-element tag with a blank"},
      {"<Finvoice / >", "Finvoice", 0, 12, 0, "a blank between / and > is not self-closing"},
      {"<Finvoice a='x>y'>", "Finvoice", 0, 14, 0, "quotes mean nothing: the first > ends it"},
      {"<Finvoice a='<'>", "Finvoice", -1, -1, 0, "a < in quotes drops the match"},
      {"</Finvoice>", "Finvoice", -1, -1, 0, "an end tag is not the start tag"},
      {"</Finvoice>", "/Finvoice", 0, 10, 0, "the end tag under its own name"},
      {"</Finvoiceack>", "/Finvoice", -1, -1, 0, "a longer end tag name"},
      {"<?xml version='1.0'?>", "?xml", 0, 20, 0, "the declaration; ? before > is not /"},
      {"<?xml-stylesheet?>", "?xml", -1, -1, 0, "a processing instruction of a longer name"},
      {"<!-- <Finvoice> -->", "Finvoice", -1, -1, 0, "a tag inside a comment"},
      {"<!--> <Finvoice>", "Finvoice", -1, -1, 0, "the opener's dashes do not close it"},
      {"<!---> <Finvoice>", "Finvoice", -1, -1, 0, "one dash after the opener is too few"},
      {"<!----> <Finvoice>", "Finvoice", 8, 17, 0, "two dashes after the opener close it"},
      {"<!- -><Finvoice>", "Finvoice", 6, 15, 0, "<!- and a blank open no comment"},
      {"<![CDATA[<Finvoice>]]>", "Finvoice", 9, 18, 0, "a CDATA section is text"},
      {"<<Finvoice>", "Finvoice", 1, 10, 0, "the last < is the candidate"},
      {"<Finvoice<Finvoice>", "Finvoice", 9, 18, 0, "a < drops a complete match"},
      {"<!DOCTYPE x><Finvoice>", "Finvoice", 12, 21, 0, "a document type opens no comment"},
      {"<A>", "A", 0, 2, 0, "a name of one byte"},
      {"< Finvoice>", "Finvoice", -1, -1, 0, "the name must follow the < at once"},
      {"<Finvoice\t>", "Finvoice", 0, 10, 0, "a tab after the name"},
      {"<Finvoice a=b/c>", "Finvoice", 0, 15, 0, "a / among the attributes keeps the match"},
      {"<!--x--><Finvoice>", "Finvoice", 8, 17, 0, "the comment closes at -->"},
      {"<!-- a - > b --><Finvoice>", "Finvoice", 16, 25, 0, "one dash before > does not close"},
      {"<!-- -- x --><Finvoice>", "Finvoice", 13, 22, 0, "dashes without > do not close"},
  };
  ExpectCases(kCases, std::size(kCases));
}

// Line ends are skipped by the rules but still counted in the positions: "<Fin\r\nvoice>" ends at
// 11, not at 9. They also affect the test for a longer name. In "<Finvoiceack>" the a stands at 9,
// right behind the name, and drops the match; in "<Fin\r\nvoiceack>" it stands at 11, and the rows
// expect both Finvoice and Finvoiceack to be found at 0 to 14.
TEST(TagScanner, PassesOverLineEnds) {
  const TagCase kCases[] = {
      {"<Fin\r\nvoice>", "Finvoice", 0, 11, 0, "CR LF inside the name"},
      {"<\r\nFinvoice>", "Finvoice", 0, 11, 0, "CR LF between < and the name"},
      {"<Finvoice\r\nVersion='1'>", "Finvoice", 0, 22, 0, "CR LF after the name separates it"},
      {"<Finvoice\r\nReceiverInfo>", "Finvoice", 0, 23, 0, "letters after CR LF do not go on"},
      {"<Finvoice\r\nReceiverInfo>", "FinvoiceReceiverInfo", 0, 23, 0, "a name over lines"},
      {"<Fin\r\nvoiceack>", "Finvoice", 0, 14, 0, "the position test sees the line end"},
      {"<Fin\r\nvoiceack>", "Finvoiceack", 0, 14, 0, "the longer name is found as well"},
      {"<Finvoice/\r\n>", "Finvoice", 0, 12, 1, "CR LF between / and >"},
      {"<Finvoice\r\n>", "Finvoice", 0, 11, 0, "CR LF before >"},
      {"<!-- x --\r\n><Finvoice>", "Finvoice", 12, 21, 0, "CR LF inside the comment end"},
      {"<!-\r\n- <Finvoice> -->", "Finvoice", -1, -1, 0, "CR LF inside the comment opener"},
      {"<!\n--\r--\r\n><Finvoice>", "Finvoice", 11, 20, 0, "lone CR and LF are passed over too"},
      {"\r\n\r\n<Finvoice>\r\n", "Finvoice", 4, 13, 0, "blank lines around the tag"},
  };
  ExpectCases(kCases, std::size(kCases));
}

// Where char is signed these bytes are negative, so a scanner that compared a byte from the
// reader, which is 0 to 255, with a plain char of the name would never match them. In ISO-8859-1,
// D6 is the capital of F6, and the two must stay different.
TEST(TagScanner, MatchesBytesAbove127) {
  const TagCase kCases[] = {
      {"<K\xF6p>", "K\xF6p", 0, 4, 0, "o-umlaut in ISO-8859-1 inside the name"},
      {"<\xC4r>", "\xC4r", 0, 3, 0, "A-umlaut as the name's first byte"},
      {"<Kop>", "K\xF6p", -1, -1, 0, "no folding of letters with diacritics"},
      {"<K\xD6p>", "K\xF6p", -1, -1, 0, "case-sensitive above 127 too"},
  };
  ExpectCases(kCases, std::size(kCases));
}

// Cut the range at every place: a tag is found exactly when it lies wholly inside.
TEST(TagScanner, FindsTagOnlyWhenWholeTagLiesInRange) {
  // The places that matter: the comment runs from 1 to 12 with its own <A> at 6 to 8, <B/> starts
  // at 15, the wanted tag lies at 19 to 27, and </A> ends at the last byte, 33.
  const std::string bytes = "x<!-- <A> -->\r\n<B/><A b='1'>\r\n</A>";
  const Position start = static_cast<Position>(bytes.find("<A b"));
  const Position end = static_cast<Position>(bytes.find('>', static_cast<std::size_t>(start)));
  const Position last = static_cast<Position>(bytes.size()) - 1;
  for (std::size_t blockSize : kBlockSizes) {
    // One reader serves all ranges of a block size, so the scans start with the buffer as the
    // previous range left it, and must position themselves correctly both backwards and forwards.
    ScanFixture fixture(bytes, blockSize);
    for (Position from = 0; from <= last; ++from) {
      // The range also runs up to two bytes past the last byte of the file, where it is the end of
      // the file that stops the scan.
      for (Position to = from; to <= last + 2; ++to) {
        SCOPED_TRACE("block " + std::to_string(blockSize) + ", range " + std::to_string(from) +
                     ".." + std::to_string(to));
        TagMatch match;
        ASSERT_EQ(ResultCode::kOk, fixture.Reported(FindTag(fixture.fault(), "A", fixture.reader(),
                                                            from, to, match)));
        // From inside the comment the comment is not seen, so its <A> counts; it ends at 8.
        const bool inComment = from >= 2 && from <= 6 && to >= 8;
        // This case has to be tested first. For from = 3 and to = 33 the range holds the wanted
        // tag as well, but the scan stops at the earlier <A> at 6. With from at 0 or 1 the whole
        // opener is seen and the <A> inside is skipped.
        if (inComment) {
          EXPECT_EQ(6, match.tagStart);
        } else if (from <= start && to >= end) {
          EXPECT_EQ(start, match.tagStart);
          EXPECT_EQ(end, match.tagEnd);
        } else {
          // Covers ranges that cut the tag at either end, and those of a single byte or that start
          // behind the tag. The </A> at 30 must not count as the tag A.
          EXPECT_EQ(-1, match.tagStart);
        }
      }
    }
  }
}

// The end of the range is inclusive, so 9 finds "<Finvoice>" and 8 does not. A range past the end
// of the file, one that is empty and one with its ends reversed are all accepted: they give kOk
// and no report.
TEST(TagScanner, RangeEnds) {
  struct Case {
    std::string_view bytes;
    Position from;
    Position to;
    Position tagStart;
    const char* why;
  };
  const Case kCases[] = {
      {"<Finvoice>", 0, 9, 0, "the > is the last byte of the range"},
      {"<Finvoice>", 0, 8, -1, "the > lies one beyond the range"},
      {"<Finvoice>", 0, 1000, 0, "the range runs beyond the end of the file"},
      {"<Finvoice", 0, 1000, -1, "the file ends inside the tag"},
      {"xx<Finvoice>", 2, 11, 2, "a range that starts later"},
      {"xx<Finvoice>", 3, 11, -1, "a range that starts after the <"},
      {"<Finvoice>", 5, 5, -1, "a range of one byte is not scanned"},
      {"<Finvoice>", 9, 3, -1, "from beyond to"},
      {"", 0, 10, -1, "an empty file"},
  };
  for (const Case& c : kCases) {
    for (std::size_t blockSize : kBlockSizes) {
      SCOPED_TRACE(std::string(c.why) + " (block " + std::to_string(blockSize) + ")");
      const Outcome outcome = Scan(c.bytes, "Finvoice", c.from, c.to, blockSize);
      EXPECT_EQ(ResultCode::kOk, outcome.result);
      EXPECT_EQ(c.tagStart, outcome.match.tagStart);
      EXPECT_EQ("", outcome.log);
    }
  }
}

// The file that is not open serves as a detector: had the scanner touched it, the result would be
// kIoFailed with a line in the log, instead of kOk and an empty log.
TEST(TagScanner, RangeOfOneByteIsNeitherPositionedNorRead) {
  test::CapturedRun captured;
  platform::InputFile closed;  // any positioning or reading would fail and be reported
  auto reader = std::make_unique<SourceReader>(closed);
  TagMatch match;
  EXPECT_EQ(ResultCode::kOk,
            captured.Reported(FindTag(captured.fault(), "A", *reader, 4, 4, match)));
  EXPECT_EQ(-1, match.tagStart);
  EXPECT_EQ("", captured.TakeLog());
  // A byte of value 0 in a range of one byte is not read either.
  const Outcome zero = Scan(std::string_view("\0<A>", 4), "A", 0, 0, 7);
  EXPECT_EQ(ResultCode::kOk, zero.result);
  EXPECT_EQ("", zero.log);
}

// The reported position is the offset in the file plus one, independent of where the range starts:
// in the last case the byte 0 has offset 4 and the scan starts at 2, and the report says 5. The
// lengths are written out because the literals contain a byte 0.
TEST(TagScanner, ReportsByteZeroWithItsPositionFromOne) {
  struct Case {
    std::string_view bytes;
    Position from;
    const char* position;  // as reported
    const char* why;
  };
  const Case kCases[] = {
      {std::string_view("x\0<Finvoice>", 12), 0, "2", "before the tag"},
      {std::string_view("<!-- \0 --><Finvoice>", 20), 0, "6", "inside a comment"},
      {std::string_view("<Fin\0voice>", 11), 0, "5", "inside a name"},
      {std::string_view("<!-\0-><Finvoice>", 16), 0, "4", "after <!-"},
      {std::string_view("abcd\0<Finvoice>", 15), 2, "5", "counted from the file's start"},
  };
  for (const Case& c : kCases) {
    for (std::size_t blockSize : kBlockSizes) {
      SCOPED_TRACE(std::string(c.why) + " (block " + std::to_string(blockSize) + ")");
      const Outcome outcome =
          Scan(c.bytes, "Finvoice", c.from, static_cast<Position>(c.bytes.size()) - 1, blockSize);
      EXPECT_EQ(ResultCode::kZeroByte, outcome.result);
      // The complete <Finvoice> behind the byte 0 in four of the sources must not be found: the
      // scan ends at the byte 0 with the outputs in their not-found form.
      EXPECT_EQ(-1, outcome.match.tagStart);
      EXPECT_EQ(-1, outcome.match.tagEnd);
      EXPECT_EQ(0, outcome.match.selfClosing);
      // a-umlaut in ISO-8859-1
      EXPECT_EQ(Indented(std::string("Sourcefilen \xE4r felaktig i positionen ") + c.position),
                outcome.log);
    }
  }
}

TEST(TagScanner, ByteZeroBeyondFoundTagIsNeverRead) {
  // The byte 0 at 10 lies inside the range, but the scan is finished at the > at 9. Reading one
  // byte further would turn the result into kZeroByte.
  const Outcome outcome = Scan(std::string_view("<Finvoice>\0", 11), "Finvoice", 0, 10, 1);
  EXPECT_EQ(ResultCode::kOk, outcome.result);
  EXPECT_EQ(0, outcome.match.tagStart);
  EXPECT_EQ("", outcome.log);
}

// The report must carry the system's text for the error number, so the failure is not mistaken for
// the end of the file, which would give kOk and no report.
TEST(TagScanner, ReportsFailedSourceAndFindsNothing) {
  test::CapturedRun captured;
  platform::InputFile closed;
  auto reader = std::make_unique<SourceReader>(closed);
  TagMatch match;
  EXPECT_EQ(ResultCode::kIoFailed,
            captured.Reported(FindTag(captured.fault(), "A", *reader, 0, 10, match)));
  EXPECT_EQ(-1, match.tagStart);
  EXPECT_EQ(-1, match.tagEnd);
  EXPECT_EQ(0, match.selfClosing);
  EXPECT_EQ(Indented(platform::ErrorText(ClosedFileError())), captured.TakeLog());
}

TEST(TagScanner, ReportsReadErrorOfUnreadableFile) {
#ifdef _WIN32
  GTEST_SKIP() << "no file on Windows opens but fails to be read";
#else
  // Only regular files are opened; this one is, but reading its first byte fails: the byte at
  // address 0 of the process is never mapped.
  test::CapturedRun captured;
  platform::InputFile memory;
  int osError = 0;
  if (!memory.Open("/proc/self/mem", &osError)) {
    // Systems without this file cannot produce the failure, so the test is skipped there and not
    // failed.
    GTEST_SKIP() << "no /proc/self/mem here: " << platform::ErrorText(osError);
  }
  auto reader = std::make_unique<SourceReader>(memory);
  TagMatch match;
  EXPECT_EQ(ResultCode::kIoFailed,
            captured.Reported(FindTag(captured.fault(), "A", *reader, 0, 10, match)));
  EXPECT_EQ(-1, match.tagStart);
  // Here the positioning at 0 works and the read is what fails, with EIO. The test with the file
  // that is not open cannot show this, as there the positioning fails already.
  EXPECT_EQ(Indented(platform::ErrorText(EIO)), captured.TakeLog());
#endif
}

TEST(TagScanner, NegativeStartIsReportedAsPositioningFailure) {
  // If the start were quietly moved up to 0, the tag at 0 to 2 would be found. The refusal has to
  // come back as kIoFailed with the text of EINVAL.
  ScanFixture fixture("<A>");
  TagMatch match;
  EXPECT_EQ(ResultCode::kIoFailed,
            fixture.Reported(FindTag(fixture.fault(), "A", fixture.reader(), -1, 2, match)));
  EXPECT_EQ(-1, match.tagStart);
  EXPECT_EQ(Indented(platform::ErrorText(EINVAL)), fixture.TakeLog());
}

// Positions are 64-bit: a tag beyond 4 GiB is found at its true position.
TEST(TagScanner, FindsTagBeyondFourGibibytes) {
#ifdef _WIN32
  GTEST_SKIP() << "a sparse file of 5 GB is not made on Windows";
#else
  test::CapturedRun captured;
  const std::filesystem::path path = captured.folder() / "large.xml";
  // The value is 5368709121. Cut to 32 bits it would become 1073741825, so a position that lost
  // its upper half anywhere on the way could not pass the checks below.
  constexpr Position kFar = Position{5} * 1024 * 1024 * 1024 + 1;
  const std::string failure =
      test::WriteSparseFile(path, static_cast<std::uintmax_t>(kFar), "<A/>");
  // The helper gives an empty text on success. A disk or file system that cannot hold such a file
  // says nothing about the scanner, so the test is skipped.
  if (!failure.empty()) {
    GTEST_SKIP() << "cannot make a sparse file of 5 GB: " << failure;
  }
  platform::InputFile file;
  int osError = 0;
  ASSERT_TRUE(file.Open(path.string().c_str(), &osError)) << osError;
  auto reader = std::make_unique<SourceReader>(file);
  TagMatch match;
  // The scan starts exactly at the tag, so it reads none of the zero bytes before it. The end,
  // kFar + 10, lies beyond the file, which ends behind the four bytes of the tag.
  ASSERT_EQ(ResultCode::kOk,
            captured.Reported(FindTag(captured.fault(), "A", *reader, kFar, kFar + 10, match)));
  EXPECT_EQ(kFar, match.tagStart);
  EXPECT_EQ(kFar + 3, match.tagEnd);
  EXPECT_EQ(1, match.selfClosing);
  // The zero bytes before the tag are reported with their 64-bit position.
  ASSERT_EQ(ResultCode::kZeroByte,
            captured.Reported(FindTag(captured.fault(), "A", *reader, kFar - 2, kFar + 10, match)));
  // The first byte read is the zero at kFar - 2, which counted from one is kFar - 1. The log is
  // taken once for both scans, so this also shows that the first one reported nothing.
  EXPECT_EQ(Indented("Sourcefilen \xE4r felaktig i positionen " + std::to_string(kFar - 1)),
            captured.TakeLog());
#endif
}

// As with the scans, from and to are both inclusive. The stored bytes are a string_view so that a
// case can expect a byte 0 among them.
struct ContentCase {
  std::string_view bytes;
  Position from;
  Position to;
  int capacity;
  std::string_view stored;
  const char* why;
};

// Line ends take no room: with a capacity of 3, "ab\r\ncd" gives "abc", because CR and LF are
// dropped before they count, and the copy stops before the d. Unlike FindTag, a range of one byte
// is read here, and a byte 0 is copied like any other.
TEST(TagScanner, ReadContentLeavesOutLineEnds) {
  const ContentCase kCases[] = {
      {"ab\r\ncd", 0, 5, 3, "abc", "cut at the capacity"},
      {"ab\r\ncd", 0, 5, 10, "abcd", "CR LF left out"},
      {"ab\r\ncd", 0, 2, 10, "ab", "a range that ends inside a CR LF pair"},
      {"ab\r\ncd", 0, 3, 10, "ab", "a range that ends after the CR LF pair"},
      {"ab\r\ncd", 3, 2, 10, "", "an empty range"},
      {"ab\r\ncd", 0, 100, 10, "abcd", "the end of the file ends the copy quietly"},
      {"ab\r\ncd", 10, 20, 10, "", "a range beyond the end of the file"},
      {"ab\r\ncd", 0, 5, 0, "", "no room"},
      {"ab\r\ncd", 4, 4, 10, "c", "a range of one byte"},
      {"<a>&amp;\xE9\xFF", 0, 9, 20, "<a>&amp;\xE9\xFF", "every other byte unchanged"},
      {std::string_view("a\0b", 3), 0, 2, 10, std::string_view("a\0b", 3), "0 is not looked for"},
      {"\r\n\r\n", 0, 3, 10, "", "nothing but line ends"},
  };
  for (const ContentCase& c : kCases) {
    for (std::size_t blockSize : kBlockSizes) {
      SCOPED_TRACE(std::string(c.why) + " (block " + std::to_string(blockSize) + ")");
      ScanFixture fixture(c.bytes, blockSize);
      // The buffer is larger than the largest capacity in the table, 20, so looking at the byte
      // behind the stored ones stays inside the array.
      char buffer[32];
      std::fill(std::begin(buffer), std::end(buffer), '#');
      // No copy can have a negative length, so -5 reveals a length that was not set.
      int length = -5;
      EXPECT_EQ(ResultCode::kOk,
                fixture.Reported(ReadContent(fixture.fault(), fixture.reader(), c.from, c.to,
                                             buffer, c.capacity, length)));
      // This check must stop the case when it fails, because length is used next as a size and as
      // an index.
      ASSERT_EQ(static_cast<int>(c.stored.size()), length);
      EXPECT_EQ(c.stored, std::string_view(buffer, static_cast<std::size_t>(length)));
      // Where the capacity is the limit, this is the first byte beyond it: in the case with room
      // for 3, the d would land here if the limit were off by one.
      EXPECT_EQ('#', buffer[length]) << "no terminator, nothing written beyond the length";
      EXPECT_EQ("", fixture.TakeLog());
    }
  }
}

TEST(TagScanner, ReadContentReportsFailedSource) {
  test::CapturedRun captured;
  platform::InputFile closed;
  auto reader = std::make_unique<SourceReader>(closed);
  char buffer[8] = {};
  int length = -5;
  EXPECT_EQ(ResultCode::kIoFailed,
            captured.Reported(ReadContent(captured.fault(), *reader, 0, 5, buffer, 8, length)));
  // On failure the length is set to 0, so a caller that looks at the buffer finds it empty.
  EXPECT_EQ(0, length);
  EXPECT_EQ(Indented(platform::ErrorText(ClosedFileError())), captured.TakeLog());
}

TEST(TagScanner, ReadContentReportsPositioningFailure) {
  // The source itself is readable, so the failure comes from the start of -1 alone, and none of
  // "abc" may be counted as stored.
  ScanFixture fixture("abc");
  char buffer[8] = {};
  int length = -5;
  EXPECT_EQ(ResultCode::kIoFailed, fixture.Reported(ReadContent(fixture.fault(), fixture.reader(),
                                                                -1, 2, buffer, 8, length)));
  EXPECT_EQ(0, length);
  EXPECT_EQ(Indented(platform::ErrorText(EINVAL)), fixture.TakeLog());
}

}  // namespace
}  // namespace finvsort::split
