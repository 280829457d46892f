// Tests of the letter conversions and the line shapes of the message output.
#include <gtest/gtest.h>

#include <string>

#include "report/reporter.h"
#include "support/test_support.h"

namespace finvsort::report {
namespace {

// Each row is a round trip: the log form is made from the console form, not from the ISO text. For
// the six letters this proves that the two conversions undo each other.
TEST(Messages, LetterConversionsTable) {
  struct Case {
    std::string iso;      // ISO-8859-1
    std::string console;  // what ToConsoleChars gives
    std::string log;      // what ToLogChars gives for the console form
    const char* why;
  };
  const Case kCases[] = {
      {"\xE5\xE4\xF6\xC5\xC4\xD6", "\x86\x84\x94\x8F\x8E\x99", "\xE5\xE4\xF6\xC5\xC4\xD6",
       "the six letters both ways"},
      {"Behandlas C:\\In\\a.txt", "Behandlas C:\\In\\a.txt", "Behandlas C:\\In\\a.txt",
       "ASCII passes unchanged"},
      {"\xE9\xFC", "\xE9\xFC", "\xE9\xFC", "no other letter is converted"},
      {"", "", "", "an empty text"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Neither conversion is told the size of its target, so a new row must fit in 64 bytes with
    // its terminator.
    char buffer[64] = {};
    ToConsoleChars(c.iso.c_str(), buffer);
    EXPECT_EQ(c.console, buffer);
    // Source and target may be the same buffer, because each byte is replaced by one byte and the
    // text keeps its length.
    ToLogChars(buffer, buffer);  // in place
    EXPECT_EQ(c.log, buffer);
  }
  // The conversions also meet text that is already in the other form. 0x84 is the console byte of
  // 0xE4: the log conversion turns it into 0xE4, while the console conversion leaves it alone.
  char buffer[8] = {};
  ToLogChars("\x84", buffer);
  EXPECT_EQ("\xE4", std::string(buffer)) << "a code page 850 byte in a path reaches the log as ISO";
  ToConsoleChars("\x84", buffer);
  EXPECT_EQ("\x84", std::string(buffer)) << "and the console unchanged";
}

// All calls write to one log that is compared as a whole, so a missing, extra or misplaced line
// fails the test. An indented line starts with three blanks.
TEST(Messages, LineShapes) {
  test::CapturedRun captured;
  Reporter& reporter = captured.reporter();
  reporter.ShowTextAndName(MessageId::kProcessing, "C:\\In\\a.txt", false);
  reporter.Show(MessageText(MessageId::kNoMessagesFirstLine),
                MessageText(MessageId::kNoMessagesSecondLine), true, true);
  reporter.ShowName("Fakturor\\x.xml", true);
  reporter.ShowText(MessageId::kFolderCreationFailed, true);
  // Two null lines add nothing, not even an empty line, between the messages around them.
  reporter.Show(nullptr, nullptr, true, true);
  reporter.ShowTextAndName(MessageId::kParameterFaulty, "SourceFiles", false);
  // A name is data, never a format string: the "%s" must come out as it stands.
  reporter.ShowName("100%s", false);
  EXPECT_EQ(
      "Behandlas C:\\In\\a.txt\n"
      "   Inga Finvoice-fakturor, Finvoiceack-feedback eller\n"
      "   FinvoiceReceiverInfo-mottagningsmeddelanden i filen.\n"
      "   Fakturor\\x.xml\n"
      "   Mappskapelsen misslyckades\n"
      "Parametern \xE4r felaktig eller saknas: SourceFiles\n"
      "100%s\n",
      captured.TakeLog());
}

// Each control byte becomes one question mark, so the name keeps its length. All three ways by
// which a name reaches a line are tried, since each must replace the bytes.
TEST(Messages, ControlBytesInANameAreShownAsQuestionMarks) {
  struct Case {
    std::string name;   // as it stands on disk
    std::string shown;  // as the line shows it
    const char* why;
  };
  // The bytes above 0x7F in the last row are not console forms of the six letters. A byte such as
  // 0x84 would reach the log as 0xE4 and differ from the name given.
  const Case kCases[] = {
      {"In\\a.xml\nArkiveras In\\Arkiv\\b.xml", "In\\a.xml?Arkiveras In\\Arkiv\\b.xml",
       "a line feed cannot forge a line of its own"},
      {"a\r.xml", "a?.xml", "a carriage return cannot overwrite the line on the console"},
      {"\x1B[2Ja.xml", "?[2Ja.xml", "an escape byte cannot steer the terminal"},
      {std::string("\x01\t\x1F\x7F", 4), "????", "every byte below 0x20, and DEL"},
      {" ~\xE4\x80\xFF", " ~\xE4\x80\xFF", "blank, tilde and bytes above 0x7F stay"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    test::CapturedRun captured;
    Reporter& reporter = captured.reporter();
    reporter.ShowTextAndName(MessageId::kProcessing, c.name.c_str(), false);
    reporter.ShowName(c.name.c_str(), true);
    // The third argument of Show governs the indent of both lines: here it is false and neither is
    // indented, while LineShapes passes true and both are.
    reporter.Show(MessageText(MessageId::kNameUnrepresentable), c.name.c_str(), false, true);
    EXPECT_EQ("Behandlas " + c.shown + "\n   " + c.shown + "\n" +
                  MessageText(MessageId::kNameUnrepresentable) + "\n" + c.shown + "\n",
              captured.TakeLog());
  }
}

// The log is opened by the first line that is really shown, so a call without any line must leave
// it closed.
TEST(Messages, NothingToShowDoesNotOpenTheLog) {
  test::CapturedRun captured;
  captured.reporter().Show(nullptr, nullptr, false, false);
  EXPECT_FALSE(captured.reporter().LogIsOpen());
}

// A failed attempt to open the log is not final: the next message tries again without a second
// UseLog. The message of the failed attempt is not written later.
TEST(Messages, LogThatCannotBeOpenedIsTriedAgain) {
  test::CapturedRun captured;
  Reporter& reporter = captured.reporter();
  const std::string folder = captured.folder().generic_string() + "/later/";
  const std::string log = folder + "Log.txt";
  reporter.UseLog(log.c_str());
  reporter.ShowText(MessageId::kProcessing, false);  // the folder does not exist yet
  EXPECT_FALSE(reporter.LogIsOpen());
  std::filesystem::create_directory(captured.folder() / "later");
  reporter.ShowText(MessageId::kArchiving, false);
  ASSERT_TRUE(reporter.LogIsOpen());
  int osError = 0;
  ASSERT_TRUE(reporter.CloseLog(&osError));
  // Only the message after the folder appeared is in the log (CR LF line ends on Windows).
  const std::string logged = test::ReadFile(captured.folder() / "later" / "Log.txt");
  EXPECT_TRUE(logged == "Arkiveras \n" || logged == "Arkiveras \r\n") << logged;
}

TEST(Messages, LogHoldsEveryLineAsSoonAsItIsReported) {
  test::CapturedRun captured;
  Reporter& reporter = captured.reporter();
  reporter.ShowTextAndName(MessageId::kProcessing, "In\\a.txt", false);
  reporter.Show(MessageText(MessageId::kNoMessagesFirstLine),
                MessageText(MessageId::kNoMessagesSecondLine), true, true);
  // Read while the log is still open: nothing waits in a buffer of the process, so a run that
  // dies here leaves these lines behind.
  std::string logged;
  // Carriage returns are dropped so that one expected text serves both kinds of line end.
  for (char c : test::ReadFile(captured.folder() / "Log.txt")) {
    if (c != '\r') {
      logged += c;
    }
  }
  EXPECT_EQ(
      "Behandlas In\\a.txt\n"
      "   Inga Finvoice-fakturor, Finvoiceack-feedback eller\n"
      "   FinvoiceReceiverInfo-mottagningsmeddelanden i filen.\n",
      logged);
}

// The name alone is longer than two work buffers, so the line cannot be written in one or two
// pieces. No byte may be lost, doubled or left unconverted where pieces meet.
TEST(Messages, LineLongerThanTheWorkBufferIsWrittenWhole) {
  test::CapturedRun captured;
  Reporter& reporter = captured.reporter();
  std::string name(2 * kWorkBufferSize + 5, 'x');
  // The line starts with three blanks and the seven bytes of "Skrivs ", so name index
  // kWorkBufferSize - 12 is line offset kWorkBufferSize - 2. The two letters are thus the last two
  // of the first kWorkBufferSize bytes.
  name[kWorkBufferSize - 12] = '\xE4';  // a letter to convert where a piece ends
  name[kWorkBufferSize - 11] = '\x84';
  reporter.ShowTextAndName(MessageId::kWriting, name.c_str(), true);
  std::string expected = "   Skrivs " + name + "\n";
  // Index 3 + 7 + kWorkBufferSize - 11 is the 0x84 byte of the name. The 0xE4 before it is already
  // in ISO form and needs no change here.
  expected[3 + 7 + kWorkBufferSize - 11] = '\xE4';  // the log has the code page 850 byte as ISO
  EXPECT_EQ(expected, captured.TakeLog());
}

}  // namespace
}  // namespace finvsort::report
