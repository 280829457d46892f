// Tests of the element path lookup: the worked invoice with CR LF line ends, nesting, empty
// elements, unusable paths, and failures of the scanner passed on unchanged.
#include "split/path_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

// Holds one document as a file on disk with a reader over it, and runs lookups that check the
// output buffer as well as the value. One fixture can serve many lookups, all through the same
// reader.
class LookupFixture {
 public:
  // The view carries its own length, so a document may hold zero bytes. The default block of 7
  // bytes is shorter than a tag such as "<SellerPartyDetails>", so a tag can span blocks.
  explicit LookupFixture(std::string_view bytes, std::size_t blockSize = 7) : bytes_(bytes) {
    const std::filesystem::path path = captured_.folder() / "source.xml";
    test::WriteFile(path, bytes);
    int osError = 0;
    // A constructor cannot use ASSERT, so a failed open is only recorded here and the lookups
    // still run.
    EXPECT_TRUE(file_.Open(path.string().c_str(), &osError)) << osError;
    // Built here and not in the initializer list because the file has to be open first.
    reader_ = std::make_unique<SourceReader>(file_, blockSize);
  }

  struct Value {
    ResultCode result;
    std::string value;
  };

  // Looks up path between from and to, both inclusive. The buffer starts as '#' and length as -5,
  // so a lookup that leaves length unset is noticed. Capacity must stay below 300, because the
  // byte after the value is read too.
  Value Read(const char* path, Position from, Position to, int capacity = 253) {
    char buffer[300];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    int length = -5;
    const ResultCode result = captured_.Reported(
        ReadPathValue(captured_.fault(), path, *reader_, from, to, buffer, capacity, length));
    EXPECT_GE(length, 0);
    EXPECT_LE(length, capacity);
    // With capacity 5 and the value "Examp", buffer[5] must still be '#': the value gets no
    // terminator, and its end is known from length alone. Only this one byte is checked.
    EXPECT_EQ('#', buffer[std::max(length, 0)]) << "nothing written beyond the value";
    return {result, std::string(buffer, static_cast<std::size_t>(std::max(length, 0)))};
  }
  // The whole file as the range.
  Value Read(const char* path) { return Read(path, 0, static_cast<Position>(bytes_.size()) - 1); }
  // The same through memo.
  Value Read(const char* path, PathMemo& memo) {
    // This buffer is not filled beforehand, as only the first length bytes are read from it.
    char buffer[300];
    int length = -5;
    const ResultCode result = captured_.Reported(
        ReadPathValue(captured_.fault(), path, *reader_, 0, Last(), buffer, 253, length, &memo));
    return {result, std::string(buffer, static_cast<std::size_t>(std::max(length, 0)))};
  }
  // The range end is inclusive: the 8 bytes of "<A>x</A>" give 7.
  [[nodiscard]] Position Last() const { return static_cast<Position>(bytes_.size()) - 1; }

  std::string TakeLog() { return captured_.TakeLog(); }

 private:
  std::string bytes_;
  test::CapturedRun captured_;
  platform::InputFile file_;
  // Declared after file_, so it is destroyed before the file it was built on.
  std::unique_ptr<SourceReader> reader_;
};

TEST(PathLookup, ReadsTheWorkedInvoice) {
  const std::string bytes =
      test::ReadFile(std::filesystem::path(FINVSORT_FIXTURES_DIR) / "path_lookup_example.xml");
  // If a checkout turned CR LF into LF, the line end cases below would pass without testing
  // anything, so the test stops here instead.
  ASSERT_NE(std::string::npos, bytes.find("Example\r\n Oy")) << "the fixture keeps its CR LF";
  // The root element's content: after the start tag's ">" up to before the end tag's "<".
  const std::string rootStart = "<Finvoice Version='1.3'>";
  // From is the first byte after the root's start tag and to the last byte before its end tag,
  // which keeps both tags out of the range.
  const Position from = static_cast<Position>(bytes.find(rootStart) + rootStart.size());
  const Position to = static_cast<Position>(bytes.find("</Finvoice>")) - 1;

  struct Case {
    const char* path;
    int capacity;
    const char* value;
    const char* why;
  };
  const Case kCases[] = {
      {"SellerPartyDetails/SellerOrganisationName", 253, "Example Oy",
       "the CR LF is left out, the blank after it stays"},
      {"SellerPartyDetails/SellerOrganisationName", 5, "Examp", "cut at the capacity"},
      {"InvoiceDetails/InvoiceDate", 253, "20060208", "the element in the comment is passed over"},
      {"InvoiceDetails\\InvoiceDate", 253, "20060208", "the backslash separates as well"},
      {"InvoiceDetails/InvoiceDate/", 253, "20060208", "one separator at the end is none"},
      {"InvoiceDate", 253, "20060208", "found below InvoiceDetails"},
      {"SellerOrganisationName", 253, "Example Oy", "found at any depth"},
      {"InvoiceDetails/SellerOrganisationName", 253, "", "not inside InvoiceDetails"},
      {"BuyerPartyDetails/BuyerOrganisationName", 253, "", "an empty-element tag"},
      {"InvoiceRecipientDetails/InvoiceRecipientAddress", 253, "A &amp; B",
       "the entity reference is not decoded"},
      {"SellerPartyDetails", 253, "<SellerOrganisationName>Example Oy</SellerOrganisationName>",
       "the child's tags stay, every CR LF goes"},
      {"/InvoiceDetails/InvoiceDate", 253, "", "the first segment is empty"},
      {"InvoiceDetails//InvoiceDate", 253, "", "the second segment is empty"},
      {"InvoiceDetails/InvoiceDate//", 253, "", "two separators at the end"},
      {"Finvoice", 253, "", "the root's own tags lie outside the range"},
      {"", 253, "", "the empty path"},
  };
  // The block size must not change a value: 1 puts each byte in a block of its own, and 7 cuts
  // through the longer tags.
  for (std::size_t blockSize : {std::size_t{1}, std::size_t{7}, SourceReader::kBufferCapacity}) {
    // One fixture serves all the cases of a block size, so each lookup must find its way back to
    // from, wherever the one before left the reader.
    LookupFixture fixture(bytes, blockSize);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.path) + ": " + c.why + " (block " + std::to_string(blockSize) +
                   ")");
      const LookupFixture::Value got = fixture.Read(c.path, from, to, c.capacity);
      EXPECT_EQ(ResultCode::kOk, got.result);
      EXPECT_EQ(c.value, got.value);
    }
    // An absent element or an unusable path is an ordinary empty answer, with kOk and no line in
    // the log.
    EXPECT_EQ("", fixture.TakeLog());
  }
}

TEST(PathLookup, SmallDocuments) {
  struct Case {
    std::string_view bytes;
    const char* path;
    const char* value;
    const char* why;
  };
  // The first matching start tag and the first end tag after it settle the value: in the first
  // case bytes 3 to 6, "<A>x". In "<B><A>x</A></B><A>y</A>", B narrows the range to bytes 3 to 10,
  // so the later A is out of reach.
  const Case kCases[] = {
      {"<A><A>x</A>y</A>", "A", "<A>x", "nested elements of the same name are not counted"},
      {"<A>x</A>", "A", "x", "the whole range is the element"},
      {"<A></A>", "A", "", "an element without content"},
      {"<A>\r\n</A>", "A", "", "an element holding only a line end"},
      {"<A><B/></A>", "A/B", "", "an empty-element child"},
      {"<A><B/></A>", "A", "<B/>", "the child's tag is the content"},
      {"<A/><A>x</A>", "A", "", "the first element is an empty-element tag"},
      {"<A>x", "A", "", "no end tag"},
      {"<A b='1'>x\r\ny</A>", "A", "xy", "attributes are not part of the value"},
      {"<B><A>x</A></B><A>y</A>", "B/A", "x", "the walk narrows the range"},
      {"<A>x</A><B><A>y</A></B>", "B/A", "y", "the first A lies outside B"},
      {"<B><C>z</C></B>", "B/A", "", "an absent child"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.why);
    LookupFixture fixture(c.bytes);
    const LookupFixture::Value got = fixture.Read(c.path);
    EXPECT_EQ(ResultCode::kOk, got.result);
    EXPECT_EQ(c.value, got.value);
    EXPECT_EQ("", fixture.TakeLog());
  }
}

// The end tag's ">" is byte 7. A range that stops at 6 holds only "</A", so the element counts as
// unended and gives an empty value, not "x", and no error.
TEST(PathLookup, RangeEndingBeforeEndTagGivesEmptyValue) {
  LookupFixture fixture("<A>x</A>");
  EXPECT_EQ("x", fixture.Read("A", 0, 7).value);
  const LookupFixture::Value got = fixture.Read("A", 0, 6);
  EXPECT_EQ(ResultCode::kOk, got.result);
  EXPECT_EQ("", got.value);
}

TEST(PathLookup, SegmentOfOverHundredBytesIsNotSought) {
  const std::string hundred(100, 'N');
  // The element with the 101-byte name holds "w" and stands after the 100-byte one. Cutting the
  // long segment to 100 bytes would give "v" and seeking it whole "w", so the empty value rules
  // out both.
  const std::string bytes =
      "<" + hundred + ">v</" + hundred + "><" + hundred + "N>w</" + hundred + "N>";
  LookupFixture fixture(bytes);
  EXPECT_EQ("v", fixture.Read(hundred.c_str()).value) << "exactly 100 bytes are sought";
  const std::string tooLong = hundred + "N";
  const LookupFixture::Value got = fixture.Read(tooLong.c_str());
  EXPECT_EQ(ResultCode::kOk, got.result);
  EXPECT_EQ("", got.value) << "101 bytes are too many, though such an element is there";
}

TEST(PathLookup, ByteZeroIsReportedOnce) {
  // The length 10 is given because a view made from the literal alone would end at the zero byte.
  // That byte has index 5 and is reported as position 6, counted from 1. The "xy" read before it
  // is not handed out.
  LookupFixture fixture(std::string_view("<A>xy\0</A>", 10));
  const LookupFixture::Value got = fixture.Read("A");
  EXPECT_EQ(ResultCode::kZeroByte, got.result);
  EXPECT_EQ("", got.value);
  // a-umlaut in ISO-8859-1
  EXPECT_EQ("   Sourcefilen \xE4r felaktig i positionen 6\n", fixture.TakeLog());
}

TEST(PathLookup, ByteZeroBeforeStartTagIsReported) {
  // The zero byte lies outside the element sought, but the scan passes it on the way from the
  // start of the range, so the lookup fails all the same.
  LookupFixture fixture(std::string_view("\0<A>x</A>", 9));
  const LookupFixture::Value got = fixture.Read("A");
  EXPECT_EQ(ResultCode::kZeroByte, got.result);
  EXPECT_EQ("", got.value);
  EXPECT_EQ("   Sourcefilen \xE4r felaktig i positionen 1\n", fixture.TakeLog());
}

TEST(PathLookup, FailedSourceIsReportedOnceAndPassedOn) {
  test::CapturedRun captured;
  // Never opened, so reading from it fails. The path has two segments, so the failure in seeking A
  // must end the walk without a second report for B.
  platform::InputFile closed;
  auto reader = std::make_unique<SourceReader>(closed);
  char buffer[16];
  int length = -5;
  EXPECT_EQ(ResultCode::kIoFailed, captured.Reported(ReadPathValue(captured.fault(), "A/B", *reader,
                                                                   0, 100, buffer, 16, length)));
  EXPECT_EQ(0, length);
  int osError = 0;
  (void)closed.Seek(0, &osError);
  // The expected text comes from a Seek on the same unopened file, which keeps the test free of
  // any one system's error wording.
  EXPECT_EQ("   " + std::string(platform::ErrorText(osError)) + "\n", captured.TakeLog());
}

// A walk through the memo gives what a walk without it gives, remembers each element it walked
// to (or found missing) under its segments joined by "/", and starts from what it remembers.
TEST(PathLookup, TheMemoRemembersTheWalkAndStartsFromIt) {
  const std::string bytes = "<R><A><B>1</B><C>2</C></A><D/><E><F>3</F></E></R>";
  LookupFixture fixture(bytes);
  // Shared by all the cases, so later ones meet what earlier ones left: the second "A/B" finds its
  // whole walk remembered, and "A\C" can start from A.
  PathMemo memo;
  const struct {
    const char* path;
    const char* value;
  } cases[] = {
      {"A/B", "1"}, {"A\\C", "2"}, {"D/X", ""}, {"A/B", "1"}, {"E/F/", "3"}, {"Q", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixture.Read(c.path).value, c.value) << c.path;
    const LookupFixture::Value got = fixture.Read(c.path, memo);
    EXPECT_EQ(got.result, ResultCode::kOk) << c.path;
    EXPECT_EQ(got.value, c.value) << c.path;
  }
  const Position last = fixture.Last();
  const PathMemo::Walk* a = memo.Find(0, last, "A", 1);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->found);
  // Both ends of the remembered content are inclusive, hence the + 1: A's content runs from byte 6
  // to 21, which is 16 bytes.
  EXPECT_EQ(bytes.substr(static_cast<std::size_t>(a->contentFrom),
                         static_cast<std::size_t>(a->contentTo - a->contentFrom + 1)),
            "<B>1</B><C>2</C>");
  // Walked as "A\C" but found under "A/C", so both spellings share one entry.
  ASSERT_NE(memo.Find(0, last, "A/C", 3), nullptr);
  const PathMemo::Walk* d = memo.Find(0, last, "D", 1);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->found) << "an empty-element tag has no content";
  EXPECT_EQ(memo.Find(0, last, "D/X", 3), nullptr) << "the walk ended before X";
  EXPECT_EQ(memo.Find(1, last, "A", 1), nullptr) << "a walk from another range";

  // What the memo holds is where the walk starts: A remembered as missing hides it.
  PathMemo made;
  // Plants a false entry: A is marked as not found, with the empty content range 0 to -1, although
  // the document has it. The empty value that follows shows that the memo's word is taken without
  // a look at the source, so a memo must not outlive the bytes it was filled from.
  made.Remember(0, last, "A", 1, false, 0, -1);
  EXPECT_EQ(fixture.Read("A/B", made).value, "");
  // Once cleared, the same memo makes the next lookup walk the document again and find "1".
  made.Clear();
  EXPECT_EQ(fixture.Read("A/B", made).value, "1");
}

}  // namespace
}  // namespace finvsort::split
