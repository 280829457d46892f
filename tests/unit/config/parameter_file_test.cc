// Tests of the parameter line matching and its two small text operations.
#include "config/parameter_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/text_rules.h"
#include "support/test_support.h"

namespace finvsort::config {
namespace {

// Covers reading parameters from the single character comparison up to the whole file. A line is
// tried against one key and its value goes to the caller's buffer, whose earlier content tells
// whether the key was already given. The outcome separates a stored value, a faulty one and a line
// meant for another key, so a caller can go on to the next key. Faults are written through the
// reporter of a captured run, and each case takes a fresh run so that logs do not mix.
TEST(ParameterFile, MatchPrefixNoCaseFoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    int length;
    const char* why;
  };
  // The result is the length of the common start, not a yes or no. "NOT" against "NO" gives 2, so
  // a caller wanting equality must also look at where both texts end.
  const Case kCases[] = {
      {"SourceFolder", "sourcefolder", 12, "ASCII letters match in either case"},
      {"yes", "YES", 3, "the YES test of a switch"},
      {"NOT", "NO", 2, "stops where the shorter text ends"},
      {"", "NO", 0, "an empty text has no common start"},
      {"ab[", "AB{", 2, "only letters are folded: [ and { differ"},
      {"\xE4r", "\xC4R", 0, "bytes above 127 must be equal: a-umlaut is not A-umlaut"},
      {"\xE4r", "\xE4R", 2, "equal bytes above 127 match"},
      {"In\\", "in/", 2, "backslash and slash are different characters"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.length, MatchPrefixNoCase(c.a, c.b));
  }
}

TEST(ParameterFile, SkipBlanksCountsSpaceTabLineFeedAndCarriageReturn) {
  EXPECT_EQ(0, SkipBlanks(""));
  EXPECT_EQ(0, SkipBlanks("x "));
  // Counting stops at the first other character: four blanks, then x.
  EXPECT_EQ(4, SkipBlanks(" \t\n\rx"));
  EXPECT_EQ(2, SkipBlanks("  "));
  EXPECT_EQ(0, SkipBlanks("\v x"));  // a vertical tab is no blank
}

TEST(ParameterFile, ParseParameterLineTable) {
  // The messages are ISO-8859-1, one byte a letter, whatever the encoding of the source. The r
  // after \xE4 is no hex digit, so the escape ends in time.
  constexpr const char* kFaulty = "Parametern \xE4r felaktig eller saknas: ";
  struct Case {
    const char* line;
    const char* key;
    const char* already;  // what the destination holds before
    int shortest;
    int longest;
    // 0 means stored and 3 means reported as faulty; kNotThisKey leaves both the destination and
    // the log alone.
    int outcome;
    const char* stored;
    std::string report;
    const char* why;
  };
  const Case kCases[] = {
      {"SourceFolder=In", "SourceFolder", "", 1, 240, 0, "In", "", "the plain form"},
      {"sourcefolder = In", "SourceFolder", "", 1, 240, 0, "In", "",
       "key in any case, blanks around ="},
      {"SourceFolder\t=\t In", "SourceFolder", "", 1, 240, 0, "In", "", "tabs count as blanks"},
      {"SourceFolder = C:\\Mina fakturor\\a=b", "SourceFolder", "", 1, 240, 0,
       "C:\\Mina fakturor\\a=b", "", "a value keeps its blanks and further equals signs"},
      {"SourceFolder: In", "SourceFolder", "", 1, 240, kNotThisKey, "", "",
       "no equals sign: not this key"},
      {"SourceFolders = In", "SourceFolder", "", 1, 240, kNotThisKey, "", "",
       "a longer key is another key"},
      {"\xEF\xBB\xBFSourceFolder = In", "SourceFolder", "", 1, 240, kNotThisKey, "", "",
       "a byte order mark before the key hides it"},
      {"Source = In", "SourceFolder", "", 1, 240, kNotThisKey, "", "",
       "a shorter key does not match"},
      {"FinvoiceFileName =", "FinvoiceFileName", "", 1, 500, 3, "",
       std::string(kFaulty) + "FinvoiceFileName\n", "an empty value is too short"},
      {"showinfo = Y", "ShowInfo", "", 2, 3, 3, "", std::string(kFaulty) + "ShowInfo\n",
       "too short for a switch; reported with the key as the program spells it"},
      {"SourceFolder = In", "SourceFolder", "Ut", 1, 240, 3, "Ut",
       "F\xF6r m\xE5nga parameter: SourceFolder\n", "a filled destination is a repeated key"},
      {"ShowInfo = YESS", "ShowInfo", "x", 2, 3, 3, "x", std::string(kFaulty) + "ShowInfo\n",
       "the length test comes before the repeat test"},
      {"ShowInfo = abc", "ShowInfo", "", 2, 3, 0, "abc", "", "both length bounds are allowed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    test::CapturedRun captured;
    // Holds the longest value of 240 bytes with its zero. The bound of 500 in one case comes with
    // an empty value; a case with a long value there would need more room.
    char destination[300] = {};
    std::string(c.already).copy(destination, sizeof destination - 1);
    const int outcome =
        ParseParameterLine(captured.reporter(), c.line, c.key, destination, c.shortest, c.longest);
    EXPECT_EQ(c.outcome, outcome);
    // Checked for refused lines too: the earlier content must survive them.
    EXPECT_STREQ(c.stored, destination);
    if (!c.report.empty()) {
      EXPECT_EQ(c.report, captured.TakeLog());
    } else {
      // Stricter than an empty log: the log must not even have been opened.
      EXPECT_FALSE(captured.reporter().LogIsOpen()) << "nothing was reported";
    }
  }
}

TEST(ParameterFile, OnlyAFileThatIsThereButUnreadableIsAFault) {
  // What is put on disk before reading; a folder under the file's name gives a path that exists
  // but cannot be read as a file.
  enum class Planted { kNothing, kFile, kFolder };
  struct Case {
    Planted planted;     // what stands under Param.txt in the test folder
    std::string suffix;  // the parameter file name after the test folder
    bool inTestFolder;   // else the suffix is the whole name, relative to the current folder
    ResultCode result;
    const char* report;  // before the name; empty: nothing is reported
    const char* why;
  };
  // The Windows runtime refuses to open a folder as a file with EACCES.
#ifdef _WIN32
  constexpr const char* kFolderError = "Permission denied";
#else
  constexpr const char* kFolderError = "Is a directory";
#endif
  // The cases keep only a pointer into this string, so it must outlive the table. It ends in the
  // indent that comes before the file name.
  const std::string folderReport = std::string(kFolderError) +
                                   "\n   \xD6ppnande av  filen misslyckades\n"
                                   "   ";
  // One name part longer than any file system allows (255 bytes on Linux and in NTFS), within
  // the 260 characters of a parameter file name; relative, since the test folder leaves no room.
  const std::string tooLong(258, 'p');
  const Case kCases[] = {
      {Planted::kNothing, "Param.txt", true, ResultCode::kOk, "",
       "a missing file: the defaults, without a word"},
      {Planted::kNothing, "none/Param.txt", true, ResultCode::kOk, "",
       "a missing folder on the way"},
      {Planted::kFile, "Param.txt/Param.txt", true, ResultCode::kOk, "",
       "a file where the name needs a folder: no file can be there"},
      {Planted::kNothing, tooLong, false, ResultCode::kOk, "",
       "a name too long for the system: no file can be there"},
      {Planted::kFolder, "Param.txt", true, ResultCode::kBadParameter, folderReport.c_str(),
       "a name that is there but cannot be read"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    test::CapturedRun captured;
    RunConfig& settings = captured.config();
    // The generic form has forward slashes on Windows as well, so the name in the report can be
    // compared as built here.
    const std::string name =
        c.inTestFolder ? captured.folder().generic_string() + "/" + c.suffix : c.suffix;
    if (c.planted == Planted::kFolder) {
      std::filesystem::create_directory(captured.folder() / "Param.txt");
    } else if (c.planted == Planted::kFile) {
      // Only its presence matters, because the name asked for lies below it as if it were a
      // folder.
      test::WriteFile(captured.folder() / "Param.txt", "ShowInfo=JA\n");
    }
    // copy would cut a longer name without a word, and the test would then ask for another file.
    // 258 characters exceed the 255 of one name part but must still fit here.
    ASSERT_LT(name.size(), sizeof settings.ParameterFileName);
    name.copy(settings.ParameterFileName, sizeof settings.ParameterFileName - 1);
    EXPECT_EQ(c.result, ReadParameterFile(settings, captured.reporter()));
    // The name stands last in the report, so it is added here, where it is known.
    const std::string expected = c.report[0] == '\0' ? "" : c.report + name + "\n";
    EXPECT_EQ(expected, captured.TakeLog());
  }
}

}  // namespace
}  // namespace finvsort::config
