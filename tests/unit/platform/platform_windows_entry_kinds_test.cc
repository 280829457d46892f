// Tests of what the Windows platform layer does with entries others leave where the tool opens a
// file: a source file still held by a writer, and a device name where a file is expected. What
// both systems do with a leftover, a folder or a write-protected log under the tool's own names
// is tested in platform_contract_test.cc.
#ifdef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::platform {
namespace {

namespace fs = std::filesystem;
using test::BackslashFolder;
using test::ReadFile;
using test::ScopedTempDir;
using test::WriteFile;

TEST(PlatformWindowsEntryKinds, FileHeldByAWriterIsNotOpened) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "upload.xml", "half");
  const std::string path = BackslashFolder(dir) + "upload.xml";
  int osError = 0;
  const int writer = _open(path.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
  ASSERT_GE(writer, 0);
  InputFile file;
  EXPECT_EQ(InputFile::OpenOutcome::kBeingWritten,
            file.OpenUnlessBeingWritten(path.c_str(), &osError));
  EXPECT_FALSE(file.IsOpen());
  _close(writer);

  ASSERT_EQ(InputFile::OpenOutcome::kOpened, file.OpenUnlessBeingWritten(path.c_str(), &osError));
  char buffer[8] = {};
  EXPECT_EQ(4, file.Read(buffer, sizeof buffer, &osError));
  // While the file is open here, no writer gets in.
  EXPECT_LT(_open(path.c_str(), _O_WRONLY | _O_BINARY), 0);
  EXPECT_EQ(EACCES, errno);
  const int reader = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  EXPECT_GE(reader, 0) << "readers still may";
  if (reader >= 0) {
    _close(reader);
  }
  file.Close();
}

TEST(PlatformWindowsEntryKinds, DeviceNameIsNoFile) {
  InputFile device;
  int osError = 0;
  EXPECT_FALSE(device.Open("NUL", &osError));
  EXPECT_EQ(ENXIO, osError);
  EXPECT_FALSE(IsMissing(osError));
  EXPECT_EQ(InputFile::OpenOutcome::kFailed, device.OpenUnlessBeingWritten("NUL", &osError));
  EXPECT_EQ(ENXIO, osError);
}

TEST(PlatformWindowsEntryKinds, WriteProtectedLogIsKeptByCreateByReplacing) {
  ScopedTempDir dir;
  const std::string folder = BackslashFolder(dir);
  const std::string log = folder + "Log.txt";
  const std::string temporary = folder + "~finvsort-log";
  WriteFile(dir.path() / "Log.txt", "old\r\n");
  EXPECT_FALSE(IsWriteProtectedFile(log.c_str()));
  ASSERT_EQ(0, _chmod(log.c_str(), _S_IREAD));
  EXPECT_TRUE(IsWriteProtectedFile(log.c_str()));
  EXPECT_FALSE(IsWriteProtectedFile(folder.c_str())) << "a folder is no write-protected file";
  OutputFile file;
  int osError = 0;
  EXPECT_FALSE(
      file.CreateByReplacing(log.c_str(), temporary.c_str(), ContentMode::kText, &osError));
  EXPECT_EQ(EACCES, osError);
  EXPECT_FALSE(fs::exists(dir.path() / "~finvsort-log"));
  ASSERT_EQ(0, _chmod(log.c_str(), _S_IREAD | _S_IWRITE));
  EXPECT_EQ("old\r\n", ReadFile(dir.path() / "Log.txt"));
}

}  // namespace
}  // namespace finvsort::platform

#endif  // _WIN32
