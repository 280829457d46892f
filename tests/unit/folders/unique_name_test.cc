// Safe and free file names: sanitising, numbering of message names and of archive names.
#include "folders/unique_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace finvsort::folders {
namespace {

// A folder that exists only in memory: the fake status query calls the names in it taken and
// records every name asked about.
struct FakeFolder {
  // Both records are static because Query is handed over as a bare function and has no object to
  // reach them through. They therefore outlive a case and are shared by the tests that use this
  // folder.
  static std::set<std::string> taken;
  static std::vector<std::string> asked;
  // Notes the path before answering, so asked holds taken and free names alike, in the order of
  // the questions. The match is on the exact text: "F/1.xml" and "F\1.xml" are two different names
  // here.
  static bool Query(const char* path) {
    asked.emplace_back(path);
    return taken.count(path) > 0;
  }
  // Must run before each case: without it, asked would begin with the names of the case before,
  // and names taken there would still count as taken.
  static void Reset(std::set<std::string> names) {
    taken = std::move(names);
    asked.clear();
  }
};
std::set<std::string> FakeFolder::taken;
std::vector<std::string> FakeFolder::asked;

TEST(UniqueName, SanitizeNamePartKeepsOnlyDigitsLettersAndHyphens) {
  struct Case {
    const char* in;
    const char* out;
    const char* why;
  };
  // The first literal is cut after \xC5 because a hex escape takes in every hex digit behind it,
  // and the b of "bo" is one. Each replaced byte gives exactly one underscore, so the length never
  // changes in these cases.
  const Case kCases[] = {
      {"\xC5"
       "bo Tr\xE4 Oy",
       "_bo_Tr__Oy", "each ISO-8859-1 letter and each blank is one underscore"},
      {"ACME-Oy_2006", "ACME-Oy_2006", "hyphens and underscores stay"},
      {"a.b/c\\d:e", "a_b_c_d_e", "dots, slashes, backslashes and colons go"},
      {"\x80\xFF\x7F\t", "____", "bytes above 127, DEL and tab go"},
      {"", "", "the empty name part stays empty"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // The name is changed in place, so the constant text is copied into a writable buffer first. A
    // table entry may have at most 63 characters.
    char name[64];
    std::strcpy(name, c.in);
    SanitizeNamePart(name);
    EXPECT_STREQ(c.out, name);
  }
}

// The underscore goes to the end of the part before the first dot, not to the end of the whole
// name: "nul.txt" becomes "nul_.txt", since "nul.txt_" would still have the device name before its
// dot.
TEST(UniqueName, AvoidDeviceNameAppendsAnUnderscoreToWindowsDeviceNames) {
  struct Case {
    const char* in;
    const char* out;
    const char* why;
  };
  const Case kCases[] = {
      {"NUL", "NUL_", "the null device"},
      {"con", "con_", "letter case does not count"},
      {"Aux", "Aux_", "mixed case"},
      {"PRN", "PRN_", "the printer"},
      {"COM1", "COM1_", "the first serial port"},
      {"com9", "com9_", "the last serial port"},
      {"LPT5", "LPT5_", "a parallel port"},
      {"lPt9", "lPt9_", "the last parallel port"},
      {"nul.txt", "nul_.txt", "a device name before a dot"},
      {"CON.tar.gz", "CON_.tar.gz", "only the part before the first dot counts"},
      {"COM0", "COM0", "no device has the number 0"},
      {"LPT10", "LPT10", "nor two digits"},
      {"COM", "COM", "the bare prefix of a numbered device is no device"},
      {"NULL", "NULL", "a longer name"},
      {"NU", "NU", "a shorter name"},
      {"_NUL", "_NUL", "a name that only holds a device name"},
      {"NUL_", "NUL_", "an underscore behind it is a name of its own already"},
      {"CON_2006-02-08", "CON_2006-02-08", "a device name joined with another value"},
      {"a.NUL", "a.NUL", "a device name as the extension"},
      {"", "", "the empty name part"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    char name[64] = {};
    std::strcpy(name, c.in);
    // The return value tells how many characters the name grew by: "NUL" to "NUL_" gives 4 - 3 =
    // 1, an unchanged name gives 0. The subtraction below is unsigned, so an expected name must
    // not be shorter than its input.
    const std::size_t added = AvoidDeviceName(name);
    EXPECT_STREQ(c.out, name);
    EXPECT_EQ(std::strlen(c.out) - std::strlen(c.in), added);
  }
}

// The path goes in without an extension and comes out as the free name. The number goes both ways:
// 0 asks for the plain name first, a higher one is where the search resumes, and on return it is
// the number used. With "F/ACME" and 0, where the plain name and _1 are taken, the search ends at
// "F/ACME_2.xml" and 2.
TEST(UniqueName, MakeUniqueMessageNameNumbersTakenNames) {
  struct Case {
    const char* entry;
    int numberIn;
    std::set<std::string> taken;
    const char* result;
    int numberOut;
    std::vector<std::string> asked;
    const char* why;
  };
  const Case kCases[] = {
      {"F/ACME", 0, {}, "F/ACME.xml", 0, {"F/ACME.xml"}, "a free plain name"},
      {"F/ACME",
       0,
       {"F/ACME.xml", "F/ACME_1.xml"},
       "F/ACME_2.xml",
       2,
       {"F/ACME.xml", "F/ACME_1.xml", "F/ACME_2.xml"},
       "the lowest free number, in the underscore form"},
      {"F/ACME",
       0,
       {"F/ACME_1.xml"},
       "F/ACME.xml",
       0,
       {"F/ACME.xml"},
       "a numbered name taken does not matter while the plain one is free"},
      {"F/", 0, {}, "F/1.xml", 1, {"F/1.xml"}, "an empty name part starts at the bare 1.xml"},
      {"F\\",
       0,
       {"F\\1.xml"},
       "F\\2.xml",
       2,
       {"F\\1.xml", "F\\2.xml"},
       "a backslash ends the folder as well"},
      {"F/_", 0, {}, "F/_.xml", 0, {"F/_.xml"}, "a single underscore is a name part"},
      {"F/Finvoiceack",
       0,
       {"F/Finvoiceack.xml"},
       "F/Finvoiceack_1.xml",
       1,
       {"F/Finvoiceack.xml", "F/Finvoiceack_1.xml"},
       "the fixed feedback name"},
      {"F/ACME",
       3,
       {},
       "F/ACME_3.xml",
       3,
       {"F/ACME_3.xml"},
       "resuming at a number skips the plain name"},
      {"F/",
       2,
       {"F/2.xml"},
       "F/3.xml",
       3,
       {"F/2.xml", "F/3.xml"},
       "resuming with an empty name part"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    FakeFolder::Reset(c.taken);
    PathBuilder path(c.entry);
    int number = c.numberIn;
    EXPECT_EQ(ResultCode::kOk, MakeUniqueMessageName(path, number, FakeFolder::Query));
    EXPECT_STREQ(c.result, path.c_str());
    // Candidates of different lengths are tried in the same builder, so its stored length must
    // still agree with its text afterwards.
    EXPECT_EQ(std::strlen(c.result), path.size());
    EXPECT_EQ(c.numberOut, number);
    // Pins the order of the questions and that the search stops at the first free name, which the
    // resulting path alone would not show.
    EXPECT_EQ(c.asked, FakeFolder::asked);
  }
}

// Unlike a message name, the path comes in with its extension, and the number is put before the
// last dot of the file name. Only a dot behind the last slash, backslash or colon counts:
// "Ar.kiv/faktura" has none and becomes "Ar.kiv/faktura_1", not "Ar_1.kiv/faktura".
TEST(UniqueName, MakeUniqueArchiveNameNumbersBeforeTheExtension) {
  struct Case {
    const char* entry;
    int numberIn;
    std::set<std::string> taken;
    const char* result;
    int numberOut;
    const char* why;
  };
  const Case kCases[] = {
      {"A/faktura.txt", 0, {}, "A/faktura.txt", 0, "a free name stays"},
      {"A/faktura.txt",
       0,
       {"A/faktura_1.txt"},
       "A/faktura.txt",
       0,
       "a free plain name wins although a numbered one exists"},
      {"A/faktura.txt",
       0,
       {"A/faktura.txt", "A/faktura_1.txt"},
       "A/faktura_2.txt",
       2,
       "the lowest free number"},
      {"A/faktura", 0, {"A/faktura"}, "A/faktura_1", 1, "no extension: the number goes last"},
      {"A/faktura.tar.gz",
       0,
       {"A/faktura.tar.gz"},
       "A/faktura.tar_1.gz",
       1,
       "only the last dot starts the extension"},
      {"A/.txt", 0, {"A/.txt"}, "A/_1.txt", 1, "a name that is all extension"},
      {"Ar.kiv/faktura",
       0,
       {"Ar.kiv/faktura"},
       "Ar.kiv/faktura_1",
       1,
       "a dot in the folder never counts"},
      {"Ar.kiv\\faktura", 0, {"Ar.kiv\\faktura"}, "Ar.kiv\\faktura_1", 1, "nor behind a backslash"},
      {"C:faktura", 0, {"C:faktura"}, "C:faktura_1", 1, "nor behind a drive colon"},
      {"A/faktura.txt", 2, {}, "A/faktura_2.txt", 2, "resuming at a number skips the plain name"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    FakeFolder::Reset(c.taken);
    PathBuilder path(c.entry);
    int number = c.numberIn;
    EXPECT_EQ(ResultCode::kOk, MakeUniqueArchiveName(path, number, FakeFolder::Query));
    EXPECT_STREQ(c.result, path.c_str());
    EXPECT_EQ(std::strlen(c.result), path.size());
    EXPECT_EQ(c.numberOut, number);
  }
}

TEST(UniqueName, MessagePathWithoutRoomForANumberGetsNoName) {
  // The longest candidate adds "_", six digits and ".xml" behind the path.
  const std::size_t kLongestFitting = PathBuilder::kCapacity - 1 - (1 + 6 + 4);
  // With no name taken, only the length of the path can decide the result.
  FakeFolder::Reset({});
  const std::string fitting(kLongestFitting, 'a');
  PathBuilder path(fitting.c_str());
  int number = 0;
  EXPECT_EQ(ResultCode::kOk, MakeUniqueMessageName(path, number, FakeFolder::Query));
  EXPECT_EQ(fitting + ".xml", path.c_str());

  // One character more is refused although the plain name is free and would fit: with ".xml" it
  // has kCapacity - 12 + 1 + 4 = kCapacity - 7 characters. Room is required for the longest
  // candidate before the first is tried.
  PathBuilder tooLong((fitting + "a").c_str());
  number = 0;
  EXPECT_EQ(ResultCode::kNoFreeName, MakeUniqueMessageName(tooLong, number, FakeFolder::Query));
  // The one recorded name belongs to the fitting path above, as the record is not reset between
  // the two calls.
  EXPECT_EQ(1U, FakeFolder::asked.size()) << "no name of the longer path is asked about";
}

// Keeps no record, unlike FakeFolder::Query, because a search that finds every name taken goes on
// up to number 999999.
bool AllTaken(const char*) {
  return true;
}

// Both searches give the same result code on failure but leave the path differently: the message
// path holds the last candidate, while the archive path is put back as it came in.
TEST(UniqueName, NoFreeNameWhenEveryNumberIsTaken) {
  PathBuilder message("F/ACME");
  int number = 0;
  EXPECT_EQ(ResultCode::kNoFreeName, MakeUniqueMessageName(message, number, AllTaken));
  EXPECT_STREQ("F/ACME_999999.xml", message.c_str()) << "the last name tried";

  PathBuilder archive("A/faktura.txt");
  // Set back to 0 because the message search works on the same variable, and a number left in it
  // would make this search skip the plain name.
  number = 0;
  EXPECT_EQ(ResultCode::kNoFreeName, MakeUniqueArchiveName(archive, number, AllTaken));
  EXPECT_STREQ("A/faktura.txt", archive.c_str()) << "the archive path is unchanged";
}

TEST(UniqueName, RealFolderAndFileCountAsTaken) {
  test::ScopedTempDir dir;
  // A folder blocks a file name just as a file does, so the plain name is taken by a folder and _1
  // by a file, which leaves 2 as the lowest free number.
  std::filesystem::create_directory(dir.path() / "ACME.xml");
  test::WriteFile(dir.path() / "ACME_1.xml", "x");
  PathBuilder message((dir.FolderText() + "ACME").c_str());
  int number = 0;
  // No query is passed here, so the names are looked up on the disk instead of in FakeFolder.
  EXPECT_EQ(ResultCode::kOk, MakeUniqueMessageName(message, number));
  EXPECT_EQ(dir.FolderText() + "ACME_2.xml", message.c_str());
  EXPECT_EQ(2, number);

  test::WriteFile(dir.path() / "faktura.txt", "x");
  PathBuilder archive((dir.FolderText() + "faktura.txt").c_str());
  number = 0;
  EXPECT_EQ(ResultCode::kOk, MakeUniqueArchiveName(archive, number));
  EXPECT_EQ(dir.FolderText() + "faktura_1.txt", archive.c_str());
}

}  // namespace
}  // namespace finvsort::folders
