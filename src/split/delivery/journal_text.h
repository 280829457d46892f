// The text rules that the journal and the removal of orphan journals share.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace finvsort::split
