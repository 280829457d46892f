// UTF-8 checks and conversions for the texts of the history.
#include "history/utf8_text.h"

#include <cstring>

namespace finvsort::history {
namespace {

// The eight places where ISO-8859-15 differs from ISO-8859-1.
struct Latin9Letter {
  unsigned char byte;
  char32_t code;
};
// For example, byte 0xA4 is the euro sign, code point 0x20AC, where ISO-8859-1 has 0xA4 itself.
constexpr Latin9Letter kLatin9Letters[] = {
    {0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
    {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
};

// Outside the table a byte is its own code point, as ISO-8859-1 matches the first 256 of Unicode.
char32_t CodeOf(unsigned char byte, SingleByteSet set) {
  if (set == SingleByteSet::kLatin9) {
    for (const Latin9Letter& letter : kLatin9Letters) {
      if (letter.byte == byte) {
        return letter.code;
      }
    }
  }
  return byte;
}

// The ISO-8859-15 byte of a code point, or -1 when it has none.
int Latin9ByteOf(char32_t code) {
  // Each letter is checked both ways: 0x20AC gives byte 0xA4, but code point 0xA4 gives -1, since
  // its byte now means the euro sign.
  for (const Latin9Letter& letter : kLatin9Letters) {
    if (letter.code == code) {
      return letter.byte;
    }
    if (letter.byte == code) {
      return -1;  // replaced in ISO-8859-15
    }
  }
  return code <= 0xFF ? static_cast<int>(code) : -1;
}

std::size_t EncodedLength(char32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Writes as many bytes as EncodedLength tells, with no terminator; the caller has checked the
// room. 0x20AC becomes E2 82 AC.
void Encode(char32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
  } else if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes the sequence at text[at]: its code point and length, or length 0 when it is not valid.
std::size_t Decode(const unsigned char* text, std::size_t at, std::size_t length, char32_t& code) {
  const unsigned char lead = text[at];
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t count = 0;
  char32_t least = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only codes beyond
  // 0x10FFFF, so neither is taken.
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2;
    least = 0x80;
    code = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3;
    least = 0x800;
    code = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4;
    least = 0x10000;
    code = lead & 0x07U;
  } else {
    return 0;
  }
  // Keeps the loop inside the text when it ends in the middle of a character. As at is below
  // length, the subtraction cannot wrap.
  if (count > length - at) {
    return 0;
  }
  for (std::size_t i = 1; i < count; ++i) {
    const unsigned char next = text[at + i];
    if ((next & 0xC0U) != 0x80) {
      return 0;
    }
    // Each further byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
    code = (code << 6U) | (next & 0x3FU);
  }
  // The least value refuses overlong forms: E0 80 80 gives 0, below 0x800. Surrogates are no
  // characters and are refused too.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return count;
}

}  // namespace

// An empty text is valid. Zero bytes inside the length count as characters.
bool IsValidUtf8(const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t at = 0;
  while (at < length) {
    char32_t code = 0;
    const std::size_t count = Decode(bytes, at, length, code);
    if (count == 0) {
      return false;
    }
    at += count;
  }
  return true;
}

// Text that is valid UTF-8 is copied as it is, whatever set says; one invalid sequence makes every
// byte be read in set. The result is cut to fit and terminated, and its length without the
// terminator returned.
std::size_t ToUtf8(const char* text, std::size_t length, SingleByteSet set, char* out,
                   std::size_t capacity) {
  if (capacity == 0) {
    return 0;
  }
  std::size_t written = 0;
  if (IsValidUtf8(text, length)) {
    // With capacity 3, the bytes 61 C3 A9 are first cut to two; the next byte, A9, continues a
    // character, so the cut moves back to one.
    written = length < capacity ? length : capacity - 1;
    // A cut must not split a character.
    while (written > 0 && written < length &&
           (static_cast<unsigned char>(text[written]) & 0xC0U) == 0x80) {
      --written;
    }
    std::memcpy(out, text, written);
  } else {
    for (std::size_t i = 0; i < length; ++i) {
      const char32_t code = CodeOf(static_cast<unsigned char>(text[i]), set);
      const std::size_t size = EncodedLength(code);
      // "Greater or equal" keeps a byte for the terminator, and a character that does not fit is
      // left out whole.
      if (size >= capacity - written) {
        break;
      }
      Encode(code, out + written);
      written += size;
    }
  }
  out[written] = '\0';
  return written;
}

// The result is all ISO-8859-15 or all the original bytes, never a mix.
void FromUtf8ToLatin9(const char* text, char* out, std::size_t capacity) {
  if (capacity == 0) {
    return;
  }
  const std::size_t length = std::strlen(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t written = 0;
  bool representable = true;
  for (std::size_t at = 0; at < length && representable;) {
    char32_t code = 0;
    const std::size_t count = Decode(bytes, at, length, code);
    const int byte = count == 0 ? -1 : Latin9ByteOf(code);
    // A result too long for out also ends the conversion, not only a character without a byte.
    if (byte < 0 || written + 1 >= capacity) {
      representable = false;
      break;
    }
    out[written++] = static_cast<char>(byte);
    at += count;
  }
  if (!representable) {
    // Starts over from the beginning, over what was already converted.
    written = length < capacity ? length : capacity - 1;
    std::memcpy(out, text, written);
  }
  out[written] = '\0';
}

// Null and empty texts both give null, which the store keeps as NULL. Otherwise the result is out
// itself and lives as long as that buffer.
const char* StoredText(const char* text, std::size_t length, char* out, std::size_t capacity) {
  if (text == nullptr || length == 0) {
    return nullptr;
  }
  (void)ToUtf8(text, length, SingleByteSet::kLatin9, out, capacity);
  return out;
}

const char* StoredText(const char* text, char* out, std::size_t capacity) {
  return StoredText(text, text == nullptr ? 0 : std::strlen(text), out, capacity);
}

}  // namespace finvsort::history
