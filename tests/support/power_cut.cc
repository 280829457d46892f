// The power cut's tree helpers.
#include "support/power_cut.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace finvsort::test {

namespace fs = std::filesystem;

// The prefix test keeps the slash of kSecondDevice, so "out/a.xml" lies on the second device but
// "output/a.xml" does not. With one device the answer is false for every path.
bool OnSecondDevice(const std::string& relative, bool twoDevices) {
  return twoDevices && relative.rfind(kSecondDevice, 0) == 0;
}

// Keys are relative paths with forward slashes on every platform, which the prefix tests on them
// rely on. Folders leave no entry, so an empty one is lost here.
Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), root).generic_string()] = test::ReadFile(entry.path());
    }
  }
  return tree;
}

void WriteTree(const fs::path& root, const Tree& tree, const char* const (&folders)[kFolderCount]) {
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename() == "out") {
      for (const auto& inner : fs::directory_iterator(entry.path())) {
        fs::remove_all(inner.path());  // a mount point stays; what it holds goes
      }
    } else {
      fs::remove_all(entry.path());
    }
  }
  // A Tree holds files only, so the folders are made again from the list, before the files that go
  // into them.
  for (const char* folder : folders) {
    fs::create_directories(root / folder);
  }
  for (const auto& [path, content] : tree) {
    test::WriteFile(root / path, content);
  }
}

// Rewrites the "S" line of each journal directly in folder; when the identity cannot be read, the
// journals stay as they are.
void RenewJournalIdentity(const fs::path& folder, const std::string& sourcePath) {
  platform::FileIdentity identity;
  int osError = 0;
  if (!platform::IdentityOfPath(sourcePath.c_str(), &identity, &osError)) {
    return;
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("~finvsort-journal-", 0) != 0) {
      continue;
    }
    std::string journal = test::ReadFile(entry.path());
    const std::size_t start = journal.find("\nS ");
    // The match begins at the line feed before "S", so the search for the line's end starts one
    // byte later.
    const std::size_t end = journal.find('\n', start + 1);
    if (start == std::string::npos || end == std::string::npos) {
      continue;
    }
    // Only the fields between "S " and the line feed are replaced: in "\nS 1 2\n" start is 0 and
    // end is 6, so the 3 bytes from 3 on go.
    journal.replace(start + 3, end - start - 3,
                    std::to_string(identity.device) + " " + std::to_string(identity.fileId) + " " +
                        std::to_string(identity.size) + " " + std::to_string(identity.modified));
    test::WriteFile(entry.path(), journal);
  }
}

// Compares contents with their counts, not file names, so equal messages must each have a file of
// their own. Failed expectations do not end the check.
int CheckFinishedTree(const Tree& tree, const std::vector<std::string>& messages,
                      const std::string& batch, const std::string& sourceFolder,
                      const std::string& archiveFolder, int maxRepeats) {
  std::map<std::string, int> found;
  int messageFiles = 0;
  int archives = 0;
  for (const auto& [path, content] : tree) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_NE(0u, name.rfind(platform::kReservedNamePrefix, 0)) << "left behind: " << path;
    if (path.rfind(archiveFolder, 0) == 0) {
      ++archives;
      EXPECT_EQ(batch, content) << "the archive copy is whole";
    } else if (path.rfind(sourceFolder, 0) == 0) {
      ADD_FAILURE() << "the source is still there: " << path;
    } else {
      ++messageFiles;
      ++found[content];
    }
  }
  EXPECT_EQ(1, archives);
  std::map<std::string, int> expected;
  for (const std::string& message : messages) {
    ++expected[message];
  }
  for (const auto& [message, count] : found) {
    EXPECT_TRUE(expected.count(message) == 1) << "not a whole message: [" << message << "]";
  }
  int shown = 0;
  for (const auto& [message, count] : expected) {
    // A message without a file gets the count 0 from found[message] and so fails here.
    EXPECT_GE(found[message], count) << "lost: " << message;
    shown += count;
  }
  // With messages A, A, B and files A, A, A, B this is 4 - 3 = 1 repeat.
  EXPECT_LE(messageFiles - shown, maxRepeats) << "repeated beyond the bound";
  return messageFiles - shown;
}

}  // namespace finvsort::test
