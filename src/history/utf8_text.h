// The history stores every text as UTF-8. Real messages often carry UTF-8 bytes under an
// ISO-8859-15 label, so a value that is valid UTF-8 is kept as it is, and only any other is read
// in the single-byte character set it was meant in.
#pragma once

#include <cstddef>

namespace finvsort::history {

enum class SingleByteSet {
  kLatin1,  // ISO-8859-1: the run log's texts
  kLatin9,  // ISO-8859-15: message values, and the names the tool made from them
};

// Whether the length bytes are valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(const char* text, std::size_t length);

// Writes the length bytes as UTF-8 into out (capacity bytes, terminated): as they are when they
// are valid UTF-8, else each byte read in set. A character that does not fit whole is left out
// with everything after it. Gives the bytes written, without the terminator.
std::size_t ToUtf8(const char* text, std::size_t length, SingleByteSet set, char* out,
                   std::size_t capacity);

// The reverse for a name shown in a report line: UTF-8 text whose every character exists in
// ISO-8859-15 becomes those bytes (as the tool spelt the name when it wrote it); any other text is
// copied as it is. out has capacity bytes and is terminated.
void FromUtf8ToLatin9(const char* text, char* out, std::size_t capacity);

// A text of the tool (a path, a value of a message) as the history stores it: UTF-8 by the rule
// above with ISO-8859-15 for other bytes, in out; null when the text is empty or null.
const char* StoredText(const char* text, std::size_t length, char* out, std::size_t capacity);
const char* StoredText(const char* text, char* out, std::size_t capacity);

}  // namespace finvsort::history
