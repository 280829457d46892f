// The byte source of the tag scanner: one open source file read in blocks into a fixed buffer, so
// that the scanner pays no library call per byte and a position inside the buffer is served again
// without a new read.
#pragma once

#include <cstddef>
#include <span>

#include "core/position.h"
#include "platform/platform.h"

namespace finvsort::split {

class SourceReader {
 public:
  // One block, large enough that the root searches running ahead seldom read a block twice; no
  // memory grows with the file.
  static constexpr std::size_t kBufferCapacity = std::size_t{256} * 1024;

  // blockSize (1 to kBufferCapacity) is how much one refill reads; tests use tiny blocks.
  explicit SourceReader(platform::InputFile& file, std::size_t blockSize = kBufferCapacity);
  // A reader of no file yet, made once for the run; Attach gives it each source file in turn.
  SourceReader() = default;
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Reads the file from its start from now on; nothing of the file before stays buffered.
  void Attach(platform::InputFile& file, std::size_t blockSize = kBufferCapacity);

  // Sets the read position. false, with the error number, when the file cannot be positioned.
  [[nodiscard]] bool Seek(Position position, int* osError);

  // The next byte (0 to 255) and advances; -1 at the end of the file or on a read failure, which
  // ReadFailed() tells apart.
  int Next() {
    if (next_ < end_) {
      return buffer_[next_++];
    }
    return Refill();
  }

  // The bytes buffered from the read position on, for a scanner that handles them in bulk; empty
  // when the buffer is used up (Fill() reads the next block).
  [[nodiscard]] std::span<const unsigned char> Buffered() const {
    return {buffer_ + next_, end_ - next_};
  }
  // Advances the read position by count bytes of Buffered() (at most its size).
  void Consume(std::size_t count) { next_ += count; }
  // The file position of the first byte of Buffered().
  [[nodiscard]] Position Tell() const { return bufferStart_ + static_cast<Position>(next_); }
  // Makes Buffered() non-empty by reading the next block when it is used up. false at the end of
  // the file or on a read failure, which ReadFailed() tells apart.
  [[nodiscard]] bool Fill() {
    if (next_ < end_) {
      return true;
    }
    if (Refill() < 0) {
      return false;
    }
    next_ = 0;  // Refill handed out the first byte; it stays buffered
    return true;
  }

  // Reads exactly size bytes at the read position. false on a read failure or a short read
  // (*osError is 0 for a short read at the end of the file).
  [[nodiscard]] bool ReadExact(char* data, std::size_t size, int* osError);

  [[nodiscard]] bool ReadFailed() const { return readFailed_; }
  [[nodiscard]] int LastError() const { return lastError_; }

  // Whether the last positioning or read of the file failed, or a ReadExact was cut short by the
  // end of the file (the file is shorter than it was listed); one that succeeds since clears it.
  // A failure of the source itself is told so from one of the files written from it.
  [[nodiscard]] bool LastAccessFailed() const { return accessFailed_; }

  // The permission bits of the file read (see InputFile::Permissions), which its copies keep.
  [[nodiscard]] platform::PermissionBits Permissions() const { return file_->Permissions(); }

 private:
  int Refill();
  int ReadBlock();
  [[nodiscard]] bool ReadInto(char* data, std::size_t size, int* osError);

  platform::InputFile* file_ = nullptr;
  std::size_t blockSize_ = kBufferCapacity;
  unsigned char buffer_[kBufferCapacity];  // bytes of the file from bufferStart_ on
  Position bufferStart_ = 0;               // file position of buffer_[0]
  std::size_t next_ = 0;                   // index of the next byte to hand out
  std::size_t end_ = 0;                    // bytes valid in buffer_
  Position filePosition_ = -1;             // where the file's own read position stands; -1 unknown
  bool readFailed_ = false;    // the last refill failed (not merely the end of the file)
  int lastError_ = 0;          // error number of the last failure
  bool accessFailed_ = false;  // see LastAccessFailed
};

}  // namespace finvsort::split
