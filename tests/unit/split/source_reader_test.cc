// Tests of the scanner's byte source: every byte served once and in order through blocks of 1, 7
// and the full capacity, seeks inside and outside the buffered block, whole reads, the end of the
// file and read failures.
#include "split/source_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

constexpr std::size_t kBlockSizes[] = {1, 7, std::size_t{64} * 1024, SourceReader::kBufferCapacity};

// Bytes of every value, 0 and those above 127 included, in no simple order.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 37 + 11) % 256);
  }
  return bytes;
}

class SourceFile {
 public:
  explicit SourceFile(const std::string& bytes) : path_(dir_.path() / "source.xml") {
    test::WriteFile(path_, bytes);
    int osError = 0;
    EXPECT_TRUE(file_.Open(path_.string().c_str(), &osError)) << osError;
  }
  platform::InputFile& file() { return file_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  test::ScopedTempDir dir_;
  std::filesystem::path path_;
  platform::InputFile file_;
};

std::string ReadToEnd(SourceReader& reader) {
  std::string bytes;
  for (int b = reader.Next(); b >= 0; b = reader.Next()) {
    bytes += static_cast<char>(b);
  }
  return bytes;
}

TEST(SourceReader, ServesEveryByteFromEveryStart) {
  const std::string bytes = Pattern(50);
  for (std::size_t blockSize : kBlockSizes) {
    SourceFile source(bytes);
    auto reader = std::make_unique<SourceReader>(source.file(), blockSize);
    for (std::size_t start = 0; start <= bytes.size(); ++start) {
      SCOPED_TRACE("block " + std::to_string(blockSize) + ", start " + std::to_string(start));
      int osError = -1;
      ASSERT_TRUE(reader->Seek(static_cast<Position>(start), &osError));
      EXPECT_EQ(0, osError);
      EXPECT_EQ(bytes.substr(start), ReadToEnd(*reader));
      EXPECT_FALSE(reader->ReadFailed());
      EXPECT_EQ(-1, reader->Next()) << "the end of the file stays the end";
    }
  }
}

// The buffered bytes handed out in bulk: taken in steps of every size, mixed with single bytes,
// they give the file's bytes once and in order, with Tell() at the first byte of each span.
TEST(SourceReader, HandsOutBufferedBytesAsSpans) {
  const std::string bytes = Pattern(60);
  for (std::size_t blockSize : kBlockSizes) {
    for (std::size_t step = 1; step <= 9; ++step) {
      SCOPED_TRACE("block " + std::to_string(blockSize) + ", step " + std::to_string(step));
      SourceFile source(bytes);
      auto reader = std::make_unique<SourceReader>(source.file(), blockSize);
      int osError = 0;
      ASSERT_TRUE(reader->Seek(5, &osError));
      std::string seen;
      while (reader->Fill()) {
        EXPECT_EQ(static_cast<Position>(5 + seen.size()), reader->Tell());
        const std::span<const unsigned char> span = reader->Buffered();
        ASSERT_FALSE(span.empty());
        const std::size_t taken = std::min(step, span.size());
        seen.append(reinterpret_cast<const char*>(span.data()), taken);
        reader->Consume(taken);
        if (step % 3 == 0) {
          const int b = reader->Next();  // single bytes go on where the span was left
          if (b < 0) {
            break;
          }
          seen += static_cast<char>(b);
        }
      }
      EXPECT_FALSE(reader->ReadFailed());
      EXPECT_EQ(bytes.substr(5), seen);
      EXPECT_TRUE(reader->Buffered().empty());
    }
  }
}

TEST(SourceReader, SeeksBackAndForthAcrossBlocks) {
  const std::string bytes = Pattern(40);
  const Position kTargets[] = {0, 6, 7, 3, 13, 14, 39, 20, 0, 21, 27, 28, 1, 35};
  for (std::size_t blockSize : kBlockSizes) {
    SourceFile source(bytes);
    auto reader = std::make_unique<SourceReader>(source.file(), blockSize);
    for (Position target : kTargets) {
      SCOPED_TRACE("block " + std::to_string(blockSize) + ", seek " + std::to_string(target));
      int osError = 0;
      ASSERT_TRUE(reader->Seek(target, &osError));
      for (Position p = target; p < target + 3 && p < 40; ++p) {
        EXPECT_EQ(static_cast<unsigned char>(bytes[static_cast<std::size_t>(p)]), reader->Next());
      }
    }
  }
}

// A seek inside the block held in the buffer is served from the buffer; one outside it reads the
// file again. Changing the file behind the reader's back tells the two apart.
TEST(SourceReader, SeekInsideBufferedBlockReadsNothing) {
  SourceFile source("abcdefghijklmnopqrst");
  auto reader = std::make_unique<SourceReader>(source.file(), 7);
  int osError = 0;
  ASSERT_TRUE(reader->Seek(0, &osError));
  EXPECT_EQ('a', reader->Next());  // buffers positions 0 to 6
  test::WriteFile(source.path(), "ABCDEFGHIJKLMNOPQRST");
  ASSERT_TRUE(reader->Seek(6, &osError));
  EXPECT_EQ('g', reader->Next()) << "still the buffered block";
  ASSERT_TRUE(reader->Seek(3, &osError));
  EXPECT_EQ('d', reader->Next()) << "still the buffered block";
  ASSERT_TRUE(reader->Seek(7, &osError));
  EXPECT_EQ('H', reader->Next()) << "beyond the block: read again";
  ASSERT_TRUE(reader->Seek(2, &osError));
  EXPECT_EQ('C', reader->Next()) << "before the new block: read again";
}

// Every length at every position, after one byte has been taken through the buffer, so that a read
// is served partly from the buffer, partly by refills and partly straight into the destination.
TEST(SourceReader, ReadExactEveryLengthAtEveryPosition) {
  const std::string bytes = Pattern(30);
  for (std::size_t blockSize : kBlockSizes) {
    SourceFile source(bytes);
    auto reader = std::make_unique<SourceReader>(source.file(), blockSize);
    for (std::size_t start = 0; start < bytes.size(); ++start) {
      for (std::size_t size = 0; start + 1 + size <= bytes.size(); ++size) {
        SCOPED_TRACE("block " + std::to_string(blockSize) + ", start " + std::to_string(start) +
                     ", size " + std::to_string(size));
        int osError = 0;
        ASSERT_TRUE(reader->Seek(static_cast<Position>(start), &osError));
        ASSERT_EQ(static_cast<unsigned char>(bytes[start]), reader->Next());
        std::string data(size, '#');
        ASSERT_TRUE(reader->ReadExact(data.data(), size, &osError));
        EXPECT_EQ(bytes.substr(start + 1, size), data);
        const std::size_t after = start + 1 + size;
        const int expected = after < bytes.size() ? static_cast<unsigned char>(bytes[after]) : -1;
        EXPECT_EQ(expected, reader->Next()) << "the read position is right behind the bytes read";
      }
    }
  }
}

TEST(SourceReader, ReadExactOfManyBlocks) {
  const std::string bytes = Pattern(3 * SourceReader::kBufferCapacity + 123);
  SourceFile source(bytes);
  auto reader = std::make_unique<SourceReader>(source.file());
  int osError = 0;
  ASSERT_TRUE(reader->Seek(5, &osError));
  ASSERT_EQ(static_cast<unsigned char>(bytes[5]), reader->Next());
  std::string data(bytes.size() - 100, '#');
  ASSERT_TRUE(reader->ReadExact(data.data(), data.size(), &osError));
  EXPECT_EQ(bytes.substr(6, data.size()), data);
  EXPECT_EQ(bytes.substr(6 + data.size()), ReadToEnd(*reader));
}

TEST(SourceReader, ReadExactShortAtEndOfFileIsNoError) {
  SourceFile source("abcdef");
  for (std::size_t blockSize : kBlockSizes) {
    SCOPED_TRACE("block " + std::to_string(blockSize));
    auto reader = std::make_unique<SourceReader>(source.file(), blockSize);
    int osError = -1;
    ASSERT_TRUE(reader->Seek(2, &osError));
    char data[10] = {};
    EXPECT_FALSE(reader->ReadExact(data, sizeof data, &osError));
    EXPECT_EQ(0, osError);
    EXPECT_FALSE(reader->ReadFailed());
    EXPECT_EQ(std::string("cdef"), std::string(data, 4)) << "the bytes that were there";
  }
}

TEST(SourceReader, SeekBeyondEndOfFileGivesEndOfFile) {
  SourceFile source("abc");
  auto reader = std::make_unique<SourceReader>(source.file(), 7);
  int osError = 0;
  ASSERT_TRUE(reader->Seek(100, &osError));
  EXPECT_EQ(-1, reader->Next());
  EXPECT_FALSE(reader->ReadFailed());
  ASSERT_TRUE(reader->Seek(1, &osError));
  EXPECT_EQ('b', reader->Next());
}

TEST(SourceReader, ReadFailureIsToldApartFromEndOfFile) {
  platform::InputFile closed;  // every call on it fails
  auto reader = std::make_unique<SourceReader>(closed, 7);
  int osError = 0;
  (void)reader->Seek(0, &osError);
  EXPECT_EQ(-1, reader->Next());
  EXPECT_TRUE(reader->ReadFailed());
  EXPECT_NE(0, reader->LastError());
  char data[16];
  osError = 0;
  EXPECT_FALSE(reader->ReadExact(data, 4, &osError)) << "less than a block: through the buffer";
  EXPECT_NE(0, osError);
  osError = 0;
  EXPECT_FALSE(reader->ReadExact(data, sizeof data, &osError)) << "a block or more: straight in";
  EXPECT_NE(0, osError);
}

TEST(SourceReader, NegativePositionIsRefused) {
  SourceFile source("abc");
  auto reader = std::make_unique<SourceReader>(source.file(), 7);
  int osError = 0;
  EXPECT_FALSE(reader->Seek(-1, &osError));
  EXPECT_NE(0, osError);
  ASSERT_TRUE(reader->Seek(0, &osError));
  EXPECT_EQ('a', reader->Next()) << "the reader is usable again";
}

// The last access tells a failure of the source from one of the files written from it: a failed
// read, a refused position and a whole read cut short by the end of the file count; the end of the
// file met by the scanner's byte source does not; each access that succeeds clears it.
TEST(SourceReader, LastAccessFailedFollowsTheLastAccess) {
  SourceFile source("abcdef");
  platform::InputFile closed;  // every call on it fails
  auto good = std::make_unique<SourceReader>(source.file(), 4);
  auto failing = std::make_unique<SourceReader>(closed, 4);
  char data[8];
  int osError = 0;
  struct Step {
    const char* what;
    SourceReader* reader;
    bool (*access)(SourceReader& reader, char* data, int* osError);
    bool failed;
  };
  const Step steps[] = {
      {"a read of the failing file", failing.get(),
       [](SourceReader& r, char* /*d*/, int* /*e*/) { return r.Next() >= 0; }, true},
      {"a whole read that fails", failing.get(),
       [](SourceReader& r, char* d, int* e) { return r.ReadExact(d, 3, e); }, true},
      {"a position that is refused", good.get(),
       [](SourceReader& r, char* /*d*/, int* e) { return r.Seek(-1, e); }, true},
      {"a position that is set", good.get(),
       [](SourceReader& r, char* /*d*/, int* e) { return r.Seek(4, e); }, false},
      {"a whole read beyond the end", good.get(),
       [](SourceReader& r, char* d, int* e) { return r.ReadExact(d, 3, e); }, true},
      {"a read at the end of the file", good.get(),
       [](SourceReader& r, char* /*d*/, int* /*e*/) { return r.Next() >= 0; }, false},
      {"a whole read that succeeds", good.get(),
       [](SourceReader& r, char* d, int* e) { return r.Seek(0, e) && r.ReadExact(d, 6, e); },
       false},
  };
  for (const Step& step : steps) {
    (void)step.access(*step.reader, data, &osError);
    EXPECT_EQ(step.failed, step.reader->LastAccessFailed()) << step.what;
  }
  failing->Attach(source.file(), 4);
  EXPECT_FALSE(failing->LastAccessFailed()) << "a new file starts with no failure";
}

// Positions are 64-bit: a byte beyond 4 GiB is reached. The file is sparse where the system allows.
TEST(SourceReader, ReachesPositionsBeyondFourGibibytes) {
#ifdef _WIN32
  GTEST_SKIP() << "a sparse file of 5 GB is not made on Windows";
#else
  test::ScopedTempDir dir;
  const std::filesystem::path path = dir.path() / "large.xml";
  constexpr Position kFar = Position{5} * 1024 * 1024 * 1024 + 3;
  const std::string failure = test::WriteSparseFile(path, static_cast<std::uintmax_t>(kFar), "xy");
  if (!failure.empty()) {
    GTEST_SKIP() << "cannot make a sparse file of 5 GB: " << failure;
  }
  platform::InputFile file;
  int osError = 0;
  ASSERT_TRUE(file.Open(path.string().c_str(), &osError)) << osError;
  auto reader = std::make_unique<SourceReader>(file, 7);
  ASSERT_TRUE(reader->Seek(kFar + 1, &osError));
  EXPECT_EQ('y', reader->Next());
  ASSERT_TRUE(reader->Seek(kFar, &osError));
  EXPECT_EQ('x', reader->Next());
  EXPECT_EQ('y', reader->Next());
  EXPECT_EQ(-1, reader->Next());
#endif
}

}  // namespace
}  // namespace finvsort::split
