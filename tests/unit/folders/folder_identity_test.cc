// Tests of the identity check of the prepared folders: two spellings or a link that lead to one
// folder are refused with the key of the later folder; eight folders pass.
#include "folders/folder_identity.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/test_support.h"

namespace finvsort::folders {
namespace {

namespace fs = std::filesystem;

TEST(FolderIdentity, FindRepeatedFolderTable) {
  using Identities = std::array<FolderIdentity, kFolderCount>;
  const Identities kDistinct = {
      {{1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14}, {1, 15}, {1, 16}, {1, 17}}};
  struct Case {
    Identities identities;
    int repeated;
    const char* why;
  };
  auto with = [&kDistinct](int index, FolderIdentity identity) {
    Identities changed = kDistinct;
    changed[static_cast<std::size_t>(index)] = identity;
    return changed;
  };
  Identities twoPairs = with(6, {1, 13});
  twoPairs[5] = {1, 14};
  Identities threeAlike = with(7, {1, 10});
  threeAlike[4] = {1, 10};
  Identities twoUnnumbered = with(6, {1, 0});
  twoUnnumbered[3] = {1, 0};
  const Case kCases[] = {
      {kDistinct, -1, "eight folders"},
      {with(1, {1, 10}), 1, "the source archive folder is the source folder"},
      {with(7, {1, 16}), 7, "the last two folders"},
      {with(7, {1, 10}), 7, "the last folder is the first"},
      {twoPairs, 5, "the first later folder that repeats one before it"},
      {threeAlike, 4, "the first repetition, not the last"},
      {with(3, {2, 10}), -1, "the same entry number on another file system"},
      {twoUnnumbered, -1, "an entry number of 0 tells nothing"},
      {Identities{}, -1, "a file system that numbers no entry"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.repeated, FindRepeatedFolder(c.identities));
  }
}

// The eight folders of the disk cases, below a fresh root, in config::FolderId order.
constexpr const char* kEightFolders[kFolderCount] = {
    "in", "in\\arkiv", "fak", "fak\\arkiv", "ack", "ack\\arkiv", "info", "info\\arkiv",
};

std::string OnDisk(std::string spelling) {
  for (char& c : spelling) {
    if (c == '\\') {
      c = '/';
    }
  }
  return spelling;
}

// One run of the check over the eight folders below a fresh root, one of them spelt anew. The
// folders are made first: all but a missing one, and a link where one is asked for.
struct DiskCase {
  int folder;            // the folder spelt anew
  const char* spelling;  // relative to the root
  const char* linkTo;    // non-null: the spelling is a link to this (relative to its folder)
  bool missing;          // the spelling is not made
  ResultCode result;
  std::string report;  // "@" stands for the root's folder text
  const char* why;
};

// Empty when the case was checked; else why the link could not be made (nothing was checked).
std::string RunDiskCase(const DiskCase& c) {
  SCOPED_TRACE(c.why);
  test::ScopedTempDir root;
  test::CapturedRun captured;
  for (int index = 0; index < kFolderCount; ++index) {
    const std::string spelling = index == c.folder ? c.spelling : kEightFolders[index];
    captured.SetFolderText(static_cast<config::FolderId>(index),
                           root.FolderText() + spelling + "\\");
    if (index != c.folder || (!c.missing && c.linkTo == nullptr)) {
      fs::create_directories(root.path() / OnDisk(spelling));
    }
  }
  if (c.linkTo != nullptr) {
    const fs::path link = root.path() / OnDisk(c.spelling);
    fs::create_directories(link.parent_path() / OnDisk(c.linkTo));  // a target of its own
    std::error_code error;
    fs::create_directory_symlink(OnDisk(c.linkTo), link, error);
    if (error) {
      return error.message();
    }
  }
  std::string report;
  for (char letter : c.report) {
    report += letter == '@' ? root.FolderText() : std::string(1, letter);
  }
  EXPECT_EQ(c.result, CheckFoldersDistinct(captured.config(), captured.reporter()));
  EXPECT_EQ(report, captured.TakeLog());
  return {};
}

const std::string kSameFolder = "Samma mapp f\xE5r inte anv\xE4ndas i tv\xE5 parameter: ";

TEST(FolderIdentity, SpellingsOnDisk) {
  const DiskCase kCases[] = {
      {0, "in", nullptr, false, ResultCode::kOk, "", "eight folders"},
      {6, "info2", nullptr, false, ResultCode::kOk, "", "a folder whose name starts as another's"},
      {1, ".\\in", nullptr, false, ResultCode::kBadParameter, kSameFolder + "SourceArchiveFolder\n",
       "the source folder with a dot step in front"},
      {1, "in\\\\", nullptr, false, ResultCode::kBadParameter,
       kSameFolder + "SourceArchiveFolder\n", "the source folder with a doubled separator"},
      {7, "fak\\..\\ack", nullptr, false, ResultCode::kBadParameter,
       kSameFolder + "FinvoiceReceiverInfoArchiveFolder\n", "a later folder through a parent step"},
      {7, "info\\arkiv", nullptr, true, ResultCode::kFolderUnavailable,
       std::string(platform::ErrorText(ENOENT)) +
           "\n   Avl\xE4sning av mappen misslyckades.\n   @info\\arkiv\n",
       "a folder that went away after its preparation"},
  };
  for (const DiskCase& c : kCases) {
    EXPECT_EQ("", RunDiskCase(c));
  }
}

TEST(FolderIdentity, LinksOnDisk) {
  const DiskCase kCases[] = {
      {1, "in\\arkiv", ".", false, ResultCode::kBadParameter, kSameFolder + "SourceArchiveFolder\n",
       "the source archive folder a link back to its folder"},
      {2, "fakturor", "in", false, ResultCode::kBadParameter, kSameFolder + "FinvoiceFolder\n",
       "the invoice folder a link to the source folder"},
      {5, "ack\\arkiv", "..\\info\\arkiv", false, ResultCode::kBadParameter,
       kSameFolder + "FinvoiceReceiverInfoArchiveFolder\n",
       "a link to a later folder: the later one is named"},
      {1, "in\\arkiv", "..\\elsewhere", false, ResultCode::kOk, "",
       "a link to a folder of its own"},
  };
  for (const DiskCase& c : kCases) {
    const std::string noLink = RunDiskCase(c);
#ifdef _WIN32
    if (!noLink.empty()) {
      GTEST_SKIP() << "no link to a folder can be made here: " << noLink;
    }
#endif
    EXPECT_EQ("", noLink) << c.why;
  }
}

}  // namespace
}  // namespace finvsort::folders
