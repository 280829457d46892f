// Safe and free file names for message files and archive copies.
#pragma once

#include <cstddef>

#include "core/limits.h"
#include "core/path_builder.h"
#include "core/result_code.h"

namespace finvsort::folders {

inline constexpr int kUniqueNumberMax = 999999;

// Tells whether a name is taken. The program uses IsNameTaken; tests put in a fake.
using NameTakenQuery = bool (*)(const char* path);

// A name is taken when the file status query on it succeeds, file or folder alike.
bool IsNameTaken(const char* path);

// No name is taken: for callers whose own naming call is the free-name test, which refuses a
// taken name and makes them try the next number.
inline bool NeverTaken(const char* /*path*/) {
  return false;
}

// Replaces, in place, every byte that is not an ASCII digit, ASCII letter or hyphen by "_".
void SanitizeNamePart(char* namePart);

// Appends "_" to a name part that Windows takes for a device whatever the extension: CON, PRN, AUX,
// NUL, COM1 to COM9 and LPT1 to LPT9, in any letter case, alone or before a dot ("NUL" becomes
// "NUL_", "con.txt" becomes "con_.txt"). Both builds do it, so one batch gives the same names
// everywhere. Gives the count of bytes added, 0 or 1; the caller keeps room for one more byte.
std::size_t AvoidDeviceName(char* namePart);

// Completes folder plus name part to a free message file path: name.xml, then name_1.xml,
// name_2.xml, ...; an empty name part (the path ends in a separator) gives 1.xml, 2.xml, ...
// number: in, the first number to try (0 tries the plain name first); out, the number chosen (0 for
// the plain name). Retrying with the chosen number + 1 goes on where a taken name was met later.
// kOk with the path complete; kNoFreeName when every number is taken (the path holds the last try)
// or the path leaves no room for a number and the extension.
[[nodiscard]] ResultCode MakeUniqueMessageName(PathBuilder& path, int& number,
                                               NameTakenQuery taken = IsNameTaken);

// Makes an archive path free: unchanged when free, else numbered before its extension
// (faktura.txt, faktura_1.txt, ...; a dot in a folder never counts). number: as for
// MakeUniqueMessageName. kOk with the path free; kNoFreeName with the path unchanged.
[[nodiscard]] ResultCode MakeUniqueArchiveName(PathBuilder& path, int& number,
                                               NameTakenQuery taken = IsNameTaken);

}  // namespace finvsort::folders
