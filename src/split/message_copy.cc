// Copying a framed message into its staged file. The bytes gather in the copy buffer and go out
// when it is full and at the end, so that a message of up to its size takes one write. With the
// rewrite on they are read in chunks of 2009 bytes counted from the declaration's "<", and each
// chunk is rewritten on its own. The same bytes pass through the digest that the journal records,
// and a resumed run makes that digest again from the source without writing anything.
#include "split/message_copy.h"

#include <cerrno>
#include <cstring>

#include "config/run_config.h"
#include "core/limits.h"
#include "report/messages.h"
#include "split/copy_buffer.h"
#include "split/delivery/message_delivery.h"

namespace finvsort::split {
namespace {

using report::MessageId;

constexpr std::size_t kChunkSize = kWorkBufferSize;  // 2009 bytes per rewritten chunk
constexpr std::size_t kEncodingValueLength = 13;     // "ISO-8859-15" with its two quotes
constexpr char kLineEnd[] = {'\r', '\n'};

bool IsLetter(char c, char upper) {
  return c == upper || c == upper + ('a' - 'A');
}

// Rewrites each "ISO-8859-15" in double quotes (ISO in either case) to "ISO-8859-1" within one
// chunk, in place; gives the chunk's new length. A value that crosses into the next chunk stays.
// Only a double quote can open a value, so the search jumps from one to the next.
std::size_t RewriteEncoding(char* chunk, std::size_t n) {
  std::size_t p = 0;
  while (n >= kEncodingValueLength && p <= n - kEncodingValueLength) {
    const void* quote = std::memchr(chunk + p, '"', n - kEncodingValueLength + 1 - p);
    if (quote == nullptr) {
      break;
    }
    p = static_cast<std::size_t>(static_cast<const char*>(quote) - chunk);
    if (IsLetter(chunk[p + 1], 'I') && IsLetter(chunk[p + 2], 'S') && IsLetter(chunk[p + 3], 'O') &&
        std::memcmp(chunk + p + 4, "-8859-15", 8) == 0 && chunk[p + 12] == '"') {
      std::memmove(chunk + p + 11, chunk + p + 12, n - (p + 12));
      --n;
      // The byte after the shortened value's closing quote is not taken as another opening one.
      p += kEncodingValueLength;
    } else {
      ++p;
    }
  }
  return n;
}

// Where a message's bytes go once they are ready: into the digest and, when one is given, into
// the staged file.
bool Emit(platform::Sha256& digest, platform::StagedFile* file, const char* data, std::size_t size,
          int* osError) {
  digest.Update(data, size);
  return file == nullptr || file->Write(data, size, osError);
}

enum class CopyFailure { kNone, kRead, kWrite };

// Produces the bytes of the message at the read position as its file holds them (the rewrite
// applied, CR LF after it) into the digest begun and the staged file, if any.
CopyFailure ProduceMessage(SplitContext& context, SourceReader& source, Position length,
                           platform::StagedFile* file, int* osError) {
  const bool rewrite = context.config.ChangeIso885915ToIso88591 != 0;
  const CopySpan buffer(context.copyBuffer);
  platform::Sha256& digest = context.digest;
  std::size_t used = 0;
  Position left = length;
  while (left > 0) {
    const std::size_t wanted = rewrite ? kChunkSize : buffer.size();
    const std::size_t chunk =
        left < static_cast<Position>(wanted) ? static_cast<std::size_t>(left) : wanted;
    if (buffer.size() - used < chunk) {
      if (!Emit(digest, file, buffer.data(), used, osError)) {
        return CopyFailure::kWrite;
      }
      used = 0;
    }
    char* const at = buffer.data() + used;
    if (!source.ReadExact(at, chunk, osError)) {
      return CopyFailure::kRead;
    }
    left -= static_cast<Position>(chunk);
    used += rewrite ? RewriteEncoding(at, chunk) : chunk;
  }
  if (buffer.size() - used < sizeof kLineEnd) {
    if (!Emit(digest, file, buffer.data(), used, osError)) {
      return CopyFailure::kWrite;
    }
    used = 0;
  }
  std::memcpy(buffer.data() + used, kLineEnd, sizeof kLineEnd);
  used += sizeof kLineEnd;
  return Emit(digest, file, buffer.data(), used, osError) ? CopyFailure::kNone
                                                          : CopyFailure::kWrite;
}

}  // namespace

ResultCode CopyMessage(SplitContext& context, SourceReader& source, Position length,
                       platform::StagedFile& file) {
  Delivery& delivery = context.delivery;
  int osError = EIO;  // a digest that fails has no error number of its own
  if (!context.digest.Start()) {
    return delivery.AbandonStaged(osError, MessageId::kFileWriteFailed);
  }
  switch (ProduceMessage(context, source, length, &file, &osError)) {
  case CopyFailure::kRead:
    return delivery.AbandonStaged(osError, MessageId::kFileReadFailed);
  case CopyFailure::kWrite:
    return delivery.AbandonStaged(osError, MessageId::kFileWriteFailed);
  case CopyFailure::kNone:
    break;
  }
  char digest[platform::Sha256::kHexSize];
  if (!context.digest.Finish(digest)) {
    return delivery.AbandonStaged(EIO, MessageId::kFileWriteFailed);
  }
  return delivery.FinishStaged(digest);
}

bool DigestMessage(SplitContext& context, SourceReader& source, Position length,
                   char (&digest)[platform::Sha256::kHexSize], int* osError) {
  if (!context.digest.Start()) {
    *osError = EIO;
    return false;
  }
  if (ProduceMessage(context, source, length, nullptr, osError) != CopyFailure::kNone) {
    return false;
  }
  if (!context.digest.Finish(digest)) {
    *osError = EIO;
    return false;
  }
  return true;
}

bool FileHasDigest(SplitContext& context, const char* path,
                   const char (&digest)[platform::Sha256::kHexSize]) {
  platform::InputFile file;
  int osError = 0;
  if (platform::StatPath(path, &osError) != platform::PathKind::kFile ||
      !file.Open(path, &osError) || !context.digest.Start()) {
    return false;
  }
  std::ptrdiff_t count = 0;
  while ((count = file.Read(context.copyBuffer.data(), context.copyBuffer.size(), &osError)) > 0) {
    context.digest.Update(context.copyBuffer.data(), static_cast<std::size_t>(count));
  }
  char found[platform::Sha256::kHexSize];
  return count == 0 && context.digest.Finish(found) && std::strcmp(found, digest) == 0;
}

}  // namespace finvsort::split
