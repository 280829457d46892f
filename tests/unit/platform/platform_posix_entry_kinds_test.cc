// Tests of what the POSIX platform layer does with the kinds of entry anyone may plant in a shared
// folder: links, FIFOs, sockets and folders where a file is expected, files still being written,
// and the tool's own reserved names. What both systems promise is tested in
// platform_contract_test.cc.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScopedTempDir;
using test::WriteFile;

// The kinds of entry planted under a name that the tool opens or creates.
enum class Planted { kNothing, kRegularFile, kLinkToFile, kDanglingLink, kFifo, kSocket, kFolder };

// A bound UNIX socket, removed with the folder; the descriptor is closed at the end of the scope.
class BoundSocket {
 public:
  // Any failure leaves bound_ false for the caller to check. The path must be shorter than
  // sun_path, because the copy below includes the terminating zero; a deep temporary folder can
  // exceed that limit.
  explicit BoundSocket(const fs::path& path) : descriptor_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (descriptor_ < 0 || text.size() >= sizeof address.sun_path) {
      return;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    bound_ = bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  // A copy would close the same descriptor a second time, so the class is held through unique_ptr
  // where it has to live in a vector.
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  ~BoundSocket() {
    if (descriptor_ >= 0) {
      (void)close(descriptor_);
    }
  }
  bool bound() const { return bound_; }

 private:
  int descriptor_;
  bool bound_ = false;
};

// Plants the kind at path; a link leads to target, whose content is "secret". Empty on success,
// else why the kind could not be made here.
std::string Plant(Planted kind, const fs::path& path, const fs::path& target,
                  std::vector<std::unique_ptr<BoundSocket>>& sockets) {
  // The target is written for every kind, even those that do not link to it, so that each test can
  // check it or find it in a listing without a special case.
  WriteFile(target, "secret");
  switch (kind) {
  case Planted::kNothing:
    return "";
  case Planted::kRegularFile:
    WriteFile(path, "left behind");
    return "";
  case Planted::kLinkToFile:
    fs::create_symlink(target, path);
    return "";
  case Planted::kDanglingLink:
    // "nowhere" is never created beside the link. If it exists after a call, something was created
    // through the link.
    fs::create_symlink(path.parent_path() / "nowhere", path);
    return "";
  case Planted::kFifo:
    return mkfifo(path.c_str(), 0666) == 0 ? "" : std::strerror(errno);
  case Planted::kSocket:
    // The caller's vector keeps the socket open until the case ends. The object is stored even if
    // bind fails, and the returned text then reports the failure.
    sockets.push_back(std::make_unique<BoundSocket>(path));
    return sockets.back()->bound() ? "" : "a UNIX socket cannot be bound here";
  case Planted::kFolder:
    fs::create_directory(path);
    return "";
  }
  return "unknown kind";
}

// A plain read-only open of a FIFO or a folder does not fail with ENXIO or EISDIR under POSIX: the
// folder opens, and the FIFO opens or waits for a writer. Those two errors therefore depend on the
// layer checking the kind of entry itself.
TEST(PlatformPosixEntryKinds, OpenForReadingTakesOnlyRegularFiles) {
  struct Case {
    Planted kind;
    bool opens;
    int error;  // when it does not open
    const char* why;
  };
  const Case kCases[] = {
      {Planted::kRegularFile, true, 0, "a regular file is read"},
      {Planted::kLinkToFile, true, 0, "a link to a regular file is read as the file"},
      {Planted::kNothing, false, ENOENT, "a missing file"},
      {Planted::kFifo, false, ENXIO, "a FIFO fails at once instead of waiting for a writer"},
      {Planted::kSocket, false, ENXIO, "a socket"},
      {Planted::kFolder, false, EISDIR, "a folder"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    // Declared after the folder, so the sockets are closed before the folder is removed.
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    const std::string cannot = Plant(c.kind, dir.path() / "Param.txt", dir.path() / "t", sockets);
    if (!cannot.empty()) {
      // A kind that cannot be planted counts as a failure, but the loop goes on so that the
      // remaining kinds are still tested.
      ADD_FAILURE() << "cannot plant the entry: " << cannot;
      continue;
    }
    InputFile file;
    int osError = 0;
    EXPECT_EQ(c.opens, file.Open((dir.FolderText() + "Param.txt").c_str(), &osError));
    EXPECT_EQ(c.opens, file.IsOpen());
    if (!c.opens) {
      EXPECT_EQ(c.error, osError) << ErrorText(osError);
      // IsMissing has to hold for ENOENT alone among these errors. A FIFO, socket or folder under
      // the expected name must not be taken for an absent file.
      EXPECT_TRUE(IsMissing(osError) == (c.error == ENOENT));
      continue;
    }
    char buffer[16] = {};
    // The content is "left behind" for the regular file and "secret" through the link, so any
    // positive count shows that data arrives.
    EXPECT_GT(file.Read(buffer, sizeof buffer, &osError), 0);
  }
}

TEST(PlatformPosixEntryKinds, CreateFreshNeverFollowsOrOpensWhatIsPlanted) {
  struct Case {
    Planted kind;
    bool creates;
    // Compared only when creates is false; the 0 in the other rows is a filler.
    int error;
    const char* why;
  };
  const Case kCases[] = {
      {Planted::kNothing, true, 0, "a new name"},
      {Planted::kRegularFile, true, 0, "a leftover regular file is removed first"},
      {Planted::kLinkToFile, false, ELOOP, "a link to a file: its target stays untouched"},
      {Planted::kDanglingLink, false, ELOOP, "a dangling link is not created through"},
      {Planted::kFifo, false, ENXIO, "a FIFO is never opened"},
      {Planted::kSocket, false, ENXIO, "a socket"},
      {Planted::kFolder, false, EISDIR, "a folder"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    const fs::path probe = dir.path() / "_T_E_S_T._X_";
    const std::string cannot = Plant(c.kind, probe, dir.path() / "target", sockets);
    if (!cannot.empty()) {
      ADD_FAILURE() << "cannot plant the entry: " << cannot;
      continue;
    }
    // symlink_status looks at the entry itself and does not follow a link, so a link replaced by a
    // regular file would show as a changed type.
    const auto before = fs::symlink_status(probe).type();
    OutputFile file;
    int osError = 0;
    EXPECT_EQ(c.creates, file.CreateFresh((dir.FolderText() + "_T_E_S_T._X_").c_str(),
                                          ContentMode::kText, &osError));
    // Checked for every kind, before the success and failure paths part: neither may write to the
    // target or create the end of the dangling link.
    EXPECT_EQ("secret", ReadFile(dir.path() / "target"));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    if (!c.creates) {
      EXPECT_EQ(c.error, osError) << ErrorText(osError);
      EXPECT_EQ(before, fs::symlink_status(probe).type()) << "what was planted stays";
      continue;
    }
    ASSERT_TRUE(file.Write("new", 3, &osError));
    ASSERT_TRUE(file.Close(&osError));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(probe)));
    // The leftover held the 11 bytes "left behind". Had it been overwritten in place without being
    // cut, "new" would be followed by the old tail "t behind".
    EXPECT_EQ("new", ReadFile(probe));
  }
}

// Unlike CreateFresh, this call accepts links, FIFOs and sockets, since it puts a new file in
// their place. Only a folder makes it fail, and the entry and the link target must then be as they
// were.
TEST(PlatformPosixEntryKinds, CreateByReplacingReplacesWhatStandsThereWithoutOpeningIt) {
  struct Case {
    Planted kind;
    bool creates;
    int error;
    const char* why;
  };
  const Case kCases[] = {
      {Planted::kNothing, true, 0, "no old log"},
      {Planted::kRegularFile, true, 0, "an old log is replaced"},
      {Planted::kLinkToFile, true, 0, "a link is replaced, its target stays untouched"},
      {Planted::kDanglingLink, true, 0, "a dangling link is replaced, nothing made at its end"},
      {Planted::kFifo, true, 0, "a FIFO is replaced, never opened"},
      {Planted::kSocket, true, 0, "a socket is replaced"},
      {Planted::kFolder, false, EISDIR, "a folder stays"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    const fs::path log = dir.path() / "Log.txt";
    const std::string cannot = Plant(c.kind, log, dir.path() / "target", sockets);
    if (!cannot.empty()) {
      ADD_FAILURE() << "cannot plant the entry: " << cannot;
      continue;
    }
    OutputFile file;
    int osError = 0;
    EXPECT_EQ(c.creates, file.CreateByReplacing((dir.FolderText() + "Log.txt").c_str(),
                                                (dir.FolderText() + "~finvsort-log").c_str(),
                                                ContentMode::kText, &osError));
    // The status is taken without following links, so even a dangling link left under the
    // temporary name would be noticed. A plain exists on the path would miss it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "~finvsort-log")))
        << "the temporary name is gone either way";
    EXPECT_EQ("secret", ReadFile(dir.path() / "target"));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    if (!c.creates) {
      EXPECT_EQ(c.error, osError) << ErrorText(osError);
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(log)));
      continue;
    }
    ASSERT_TRUE(file.Write("line\n", 5, &osError));  // written through the moved file
    ASSERT_TRUE(file.Close(&osError));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
    // The exact match also shows that nothing of an old log, here "left behind", survives the
    // replacement.
    EXPECT_EQ("line\n", ReadFile(log));
  }
}

TEST(PlatformPosixEntryKinds, CreateByReplacingKeepsAWriteProtectedLog) {
  // The test's own file, so the rule holds the same for root and for any other user.
  struct Case {
    fs::perms mode;
    bool kept;
    const char* why;
  };
  // On POSIX, replacing a name needs rights on the folder, not on the file, so the mode of the old
  // log would not stop a rename. The protection rests on the layer looking at the owner's write
  // bit, which also makes it hold for root.
  const Case kCases[] = {
      {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true,
       "no write right for anyone: kept, under root as well"},
      {fs::perms::owner_read | fs::perms::group_all | fs::perms::others_all, true,
       "no write right for its owner: kept, whoever else may write"},
      {fs::perms::none, true, "no right at all: kept"},
      {fs::perms::owner_read | fs::perms::owner_write, false, "its owner may write: replaced"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    const fs::path log = dir.path() / "Log.txt";
    WriteFile(log, "old\n");
    // The mode is set after the content is written, since an ordinary user could no longer open
    // the file for writing afterwards.
    fs::permissions(log, c.mode);
    const std::string path = dir.FolderText() + "Log.txt";
    // The query and the replacement must agree: where this gives true, CreateByReplacing below has
    // to refuse with EACCES.
    EXPECT_EQ(c.kept, IsWriteProtectedFile(path.c_str()));
    OutputFile file;
    int osError = 0;
    EXPECT_EQ(!c.kept,
              file.CreateByReplacing(path.c_str(), (dir.FolderText() + "~finvsort-log").c_str(),
                                     ContentMode::kText, &osError));
    EXPECT_FALSE(fs::exists(dir.path() / "~finvsort-log")) << "the temporary name is gone";
    if (c.kept) {
      EXPECT_EQ(EACCES, osError) << ErrorText(osError);
      // With no rights at all, an ordinary owner could not read the file back, so the read right
      // is given first. This changes the mode only, not the content being checked.
      fs::permissions(log, fs::perms::owner_read);
      EXPECT_EQ("old\n", ReadFile(log));
    } else {
      ASSERT_TRUE(file.Close(&osError));
      // Nothing was written before Close, so the new log is empty; "old\n" here would mean that
      // the old file had stayed.
      EXPECT_EQ("", ReadFile(log));
    }
  }
}

TEST(PlatformPosixEntryKinds, OnlyAProtectedRegularFileIsWriteProtected) {
  struct Case {
    Planted kind;
    bool isProtected;
    const char* why;
  };
  const Case kCases[] = {
      {Planted::kRegularFile, true, "a regular file that its owner may not write"},
      {Planted::kNothing, false, "nothing there"},
      {Planted::kFolder, false, "a folder is no write-protected file"},
      {Planted::kLinkToFile, false, "a link to a protected file is replaced, not followed"},
      {Planted::kFifo, false, "a FIFO"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir dir;
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    const std::string cannot = Plant(c.kind, dir.path() / "Log.txt", dir.path() / "t", sockets);
    ASSERT_TRUE(cannot.empty()) << cannot;
    // The link's target is protected as well. An implementation that followed the link would
    // answer true, so the expected false shows that the link itself is examined.
    fs::permissions(dir.path() / "t", fs::perms::owner_read);
    // Only these two kinds get the mode directly: for a link, fs::permissions would change the
    // target instead, and for kNothing there is no file. The folder loses its write right too, so
    // its false comes from its kind and not from its mode.
    if (c.kind == Planted::kRegularFile || c.kind == Planted::kFolder) {
      fs::permissions(dir.path() / "Log.txt", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_EQ(c.isProtected, IsWriteProtectedFile((dir.FolderText() + "Log.txt").c_str()));
  }
}

// Why no read lease can be taken on the file here, or empty when one can.
std::string WhyNoLease(const fs::path& path) {
#ifdef F_SETLEASE
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::strerror(errno);
  }
  std::string why;
  // A read lease is refused while anyone has the file open for writing. The probe therefore tells
  // something about the system only when no writer is open, and it gives the lease back at once.
  if (fcntl(descriptor, F_SETLEASE, F_RDLCK) != 0) {
    why = std::string("no lease on this file system: ") + std::strerror(errno);
  } else {
    (void)fcntl(descriptor, F_SETLEASE, F_UNLCK);
  }
  (void)close(descriptor);
  return why;
#else
  (void)path;
  return "this system has no leases";
#endif
}

TEST(PlatformPosixEntryKinds, FileOpenForWritingIsLeftAlone) {
  ScopedTempDir dir;
  const fs::path path = dir.path() / "upload.xml";
  WriteFile(path, "half");
  // This has to run before the first writer is opened, or its refusal would look like a missing
  // feature and the test would be skipped.
  if (const std::string why = WhyNoLease(path); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string text = dir.FolderText() + "upload.xml";
  int osError = 0;
  {
    // The writer writes nothing; holding the descriptor open is enough. The file must then be
    // reported as being written and no handle kept.
    const int writer = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    InputFile file;
    EXPECT_EQ(InputFile::OpenOutcome::kBeingWritten,
              file.OpenUnlessBeingWritten(text.c_str(), &osError));
    EXPECT_FALSE(file.IsOpen());
    (void)close(writer);
  }
  {
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    InputFile file;
    EXPECT_EQ(InputFile::OpenOutcome::kOpened, file.OpenUnlessBeingWritten(text.c_str(), &osError))
        << "another reader is no writer";
    char buffer[8] = {};
    // "half" is 4 bytes, so the file opened beside another reader is read in full.
    EXPECT_EQ(4, file.Read(buffer, sizeof buffer, &osError));
    (void)close(reader);
  }
  {
    // The lease is let go at once: a writer that comes after the open is not held up.
    InputFile file;
    ASSERT_EQ(InputFile::OpenOutcome::kOpened, file.OpenUnlessBeingWritten(text.c_str(), &osError));
    // The input file is still open here. With O_NONBLOCK, a lease that was still held would make
    // this open fail at once instead of blocking until the lease is broken, so the test fails
    // rather than hangs.
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0) << ErrorText(errno);
    if (writer >= 0) {
      (void)close(writer);
    }
  }
}

TEST(PlatformPosixEntryKinds, ListingYieldsOnlyFoldersAndRegularFiles) {
  ScopedTempDir dir;
  std::vector<std::unique_ptr<BoundSocket>> sockets;
  WriteFile(dir.path() / "a.xml", "x");
  // Each call writes "target" again, so it exists once as a regular file and is itself expected in
  // the listing.
  ASSERT_EQ("", Plant(Planted::kFifo, dir.path() / "b.xml", dir.path() / "target", sockets));
  ASSERT_EQ("", Plant(Planted::kSocket, dir.path() / "c.xml", dir.path() / "target", sockets));
  ASSERT_EQ("", Plant(Planted::kLinkToFile, dir.path() / "d.xml", dir.path() / "target", sockets));
  ASSERT_EQ("",
            Plant(Planted::kDanglingLink, dir.path() / "e.xml", dir.path() / "target", sockets));
  ASSERT_EQ("", Plant(Planted::kFolder, dir.path() / "f.xml", dir.path() / "target", sockets));
  // Names that begin with the reserved prefix are left out whatever their extension. The file
  // starting with "g" has the same text further in and must still be listed.
  WriteFile(dir.path() / "~finvsort-lock", "");
  WriteFile(dir.path() / "~finvsort-x.xml", "x");
  WriteFile(dir.path() / "g~finvsort-.xml", "x");
  FolderListing listing;
  // The pattern follows the Windows convention, in which "*.*" also matches names without a dot,
  // such as "target".
  ASSERT_TRUE(listing.Open((dir.FolderText() + "*.*").c_str()));
  std::vector<std::string> names;
  ListingEntry entry;
  while (listing.Next(entry)) {
    names.push_back(std::string(entry.name) + (entry.isFolder ? "/" : ""));
  }
  // The folder itself and its parent are folders, as on Windows; the links' target is a file.
  const std::vector<std::string> expected = {
      "./", "../", "a.xml", "d.xml", "f.xml/", "g~finvsort-.xml", "target"};
  // The vectors are compared in order, so the listing must give the two dot folders first and the
  // rest sorted by name, whatever order the file system returns.
  EXPECT_EQ(expected, names);
}

}  // namespace
}  // namespace finvsort::platform

#endif  // !_WIN32
