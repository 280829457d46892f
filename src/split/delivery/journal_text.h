// The text rules that the journal and the removal of orphan journals share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace finvsort::split {

// After the reserved prefix: ~finvsort-journal-<hash>.
inline constexpr char kJournalPrefix[] = "journal-";

// FNV-1a over the name: a fixed-length journal name for a source name of any length. Two names
// with one hash only cost the second file its resume (the identity check tells them apart).
std::uint64_t HashName(const char* name);

// Paths go on a line as they are, except the bytes that would break the line (below 0x20) and
// the percent sign, which become %XX. out gets at most capacity bytes with its terminator.
void EncodePath(const char* path, char* out, std::size_t capacity);
// The length EncodePath gives path (without the terminator), however long.
std::size_t EncodedLength(const char* path);
// The reverse of EncodePath.
void DecodePath(const char* text, char* out, std::size_t capacity);

// Version 2 gives each message's digest and leaves the status change time out of the identity. A
// journal of version 1 reads as another file's: its lines cannot be checked against the bytes.
inline constexpr char kFormatLine[] = "finvsort-journal 2";
// The identity line's text: device, file id, size and time.
void FormatIdentity(const platform::FileIdentity& identity, char* out, std::size_t capacity);
// The part of an identity line that tells which file it is (device and file id, and the blank
// after them); the size and time after it only tell whether the file changed since.
std::size_t FileLength(const char* identityText);
// Whether text starts with a digest as the journal writes it: 64 lower-case hex digits, a blank.
bool StartsWithDigest(const char* text);

}  // namespace finvsort::split
