// The byte and text rules that more than one layer applies: which bytes separate folders, which
// count as blanks where, which end a line, and how ASCII letters compare without case.
#pragma once

namespace finvsort {

// The backslash and the slash both separate folders, on every platform.
inline bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// CR and LF: the bytes that the scanner passes over and that a copied value leaves out.
inline bool IsLineEnd(int b) {
  return b == '\r' || b == '\n';
}

// A blank inside a line: space or tab (around the plus signs and paths of a naming template).
inline bool IsBlankInLine(char c) {
  return c == ' ' || c == '\t';
}

// A blank around a parameter line's key, equals sign and value: space and tab, and the CR and LF
// that end the line piece read.
inline bool IsBlankOrLineEnd(char c) {
  return IsBlankInLine(c) || IsLineEnd(c);
}

// An ASCII lower-case letter as upper case; every other byte as it is.
inline char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The length of the common start of two texts, ASCII letters compared regardless of case; bytes
// above 127 must be equal. Stops where either text ends or the characters differ.
inline int MatchPrefixNoCase(const char* a, const char* b) {
  int count = 0;
  while (a[count] != '\0' && b[count] != '\0' && FoldAscii(a[count]) == FoldAscii(b[count])) {
    ++count;
  }
  return count;
}

}  // namespace finvsort
