// The scanner's byte source. Design note: the buffer always holds the bytes of one file range,
// bufferStart_ to bufferStart_ + end_, and the read position is bufferStart_ + next_. A Seek that
// lands inside that range only moves next_; any other Seek empties the buffer at the target, so
// that the next refill reads from bufferStart_ + end_ whichever way the position was set. The file
// is positioned lazily, and not at all when its own read position already stands at the target,
// which is what every sequential refill finds.
#include "split/source_reader.h"

#include <algorithm>
#include <cstring>

namespace finvsort::split {

SourceReader::SourceReader(platform::InputFile& file, std::size_t blockSize) {
  Attach(file, blockSize);
}

void SourceReader::Attach(platform::InputFile& file, std::size_t blockSize) {
  file_ = &file;
  blockSize_ = std::clamp<std::size_t>(blockSize, 1, kBufferCapacity);
  bufferStart_ = 0;
  next_ = 0;
  end_ = 0;
  filePosition_ = -1;
  readFailed_ = false;
  lastError_ = 0;
  accessFailed_ = false;
}

bool SourceReader::Seek(Position position, int* osError) {
  *osError = 0;
  if (position < 0) {
    // No byte lies there; the system's own refusal gives the error number to report.
    filePosition_ = -1;
    bufferStart_ = 0;
    next_ = 0;
    end_ = 0;
    (void)file_->Seek(position, osError);
    accessFailed_ = true;
    return false;
  }
  accessFailed_ = false;
  if (position >= bufferStart_ && position < bufferStart_ + static_cast<Position>(end_)) {
    next_ = static_cast<std::size_t>(position - bufferStart_);
    return true;
  }
  bufferStart_ = position;
  next_ = 0;
  end_ = 0;
  return true;
}

int SourceReader::Refill() {
  const int first = ReadBlock();
  accessFailed_ = readFailed_;
  return first;
}

int SourceReader::ReadBlock() {
  readFailed_ = false;
  const Position target = bufferStart_ + static_cast<Position>(end_);
  // Emptied first, so that a failed refill is tried again at the same place by the next call.
  bufferStart_ = target;
  next_ = 0;
  end_ = 0;
  int osError = 0;
  if (filePosition_ != target) {
    if (!file_->Seek(target, &osError)) {
      filePosition_ = -1;
      readFailed_ = true;
      lastError_ = osError;
      return -1;
    }
    filePosition_ = target;
  }
  const std::ptrdiff_t count = file_->Read(buffer_, blockSize_, &osError);
  if (count < 0) {
    filePosition_ = -1;
    readFailed_ = true;
    lastError_ = osError;
    return -1;
  }
  if (count == 0) {
    return -1;
  }
  end_ = static_cast<std::size_t>(count);
  filePosition_ += count;
  next_ = 1;
  return buffer_[0];
}

bool SourceReader::ReadExact(char* data, std::size_t size, int* osError) {
  accessFailed_ = !ReadInto(data, size, osError);
  return !accessFailed_;
}

bool SourceReader::ReadInto(char* data, std::size_t size, int* osError) {
  *osError = 0;
  if (size == 0) {
    return true;
  }
  std::size_t done = std::min(end_ - next_, size);
  std::memcpy(data, buffer_ + next_, done);
  next_ += done;
  while (done < size) {
    if (size - done >= blockSize_) {
      // At least a block is wanted: read it straight into the destination rather than through the
      // buffer, which stays empty at the position after these bytes.
      const Position target = bufferStart_ + static_cast<Position>(end_);
      bufferStart_ = target;
      next_ = 0;
      end_ = 0;
      if (filePosition_ != target) {
        if (!file_->Seek(target, osError)) {
          filePosition_ = -1;
          readFailed_ = true;
          lastError_ = *osError;
          return false;
        }
        filePosition_ = target;
      }
      const std::ptrdiff_t count = file_->Read(data + done, size - done, osError);
      if (count < 0) {
        filePosition_ = -1;
        readFailed_ = true;
        lastError_ = *osError;
        return false;
      }
      if (count == 0) {
        *osError = 0;
        return false;
      }
      done += static_cast<std::size_t>(count);
      filePosition_ += count;
      bufferStart_ += count;
      continue;
    }
    const int first = Refill();
    if (first < 0) {
      *osError = readFailed_ ? lastError_ : 0;
      return false;
    }
    data[done++] = static_cast<char>(first);
    const std::size_t more = std::min(end_ - next_, size - done);
    std::memcpy(data + done, buffer_ + next_, more);
    next_ += more;
    done += more;
  }
  return true;
}

}  // namespace finvsort::split
