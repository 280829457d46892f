// The folder listing on Windows: FindFirstFileW and FindNextFileW, which apply the wildcard rules
// themselves and go on past entries removed while they are open.
//
// Design note: the wide calls find every name, so that a name the ANSI code page cannot hold is
// told apart (and passed over by the caller) instead of coming back as a mangled name that opens
// nothing. Each name found is checked once more with MatchWildcard, so that its short-name matches
// drop out and both builds match alike.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/wildcard.h"

namespace finvsort::platform {

// ---- FolderListing ----

struct FolderListing::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (handle != INVALID_HANDLE_VALUE) {
      FindClose(handle);
    }
  }

  HANDLE handle = INVALID_HANDLE_VALUE;            // the search handle
  WIN32_FIND_DATAW found = {};                     // the entry found last
  bool pending = false;                            // found is a match that Next has not yielded
  char pattern[ListingEntry::kNameCapacity] = {};  // the pattern part, kept: callers reuse theirs
  char name[ListingEntry::kNameCapacity] = {};     // found's name as Next hands it on
  bool nameExact = false;                          // name is found's name exactly
};

namespace {

// The code page in which the ANSI file functions (CreateFileA, _open) take names.
UINT FileNameCodePage() {
  return AreFileApisANSI() ? GetACP() : GetOEMCP();
}

// Converts a name found by the wide listing into the file functions' code page (name holds
// ListingEntry::kNameCapacity bytes): the exact form when there is one, else the closest text
// without best-fit letters, the code page's default character ("?") for each letter it lacks, which
// is how the console can show it. A best fit would turn "Łódź" into "Lódz", the name of another
// file that may well exist. The round trip catches what the flags cannot tell, as in UTF-8, where
// the flags are not allowed. True when the form is exact.
bool ConvertFoundName(const wchar_t* wideName, char* name) {
  constexpr int kCapacity = static_cast<int>(ListingEntry::kNameCapacity);
  const UINT codePage = FileNameCodePage();
  const bool utf8 = codePage == CP_UTF8;
  BOOL usedDefault = FALSE;
  const int length = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wideName, -1,
                                         name, kCapacity, nullptr, utf8 ? nullptr : &usedDefault);
  if (length <= 0) {
    // Longer in this code page than a name of the tool can be: shown cut.
    const int cut =
        WideCharToMultiByte(codePage, 0, wideName, -1, name, kCapacity - 1, nullptr, nullptr);
    name[cut > 0 ? cut : 0] = '\0';
    return false;
  }
  if (usedDefault) {
    return false;
  }
  wchar_t wideBack[MAX_PATH];
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name, -1, wideBack, MAX_PATH) > 0 &&
         std::wcscmp(wideBack, wideName) == 0;
}

// FindFirstFileW is wider than the rules the listing promises: it also matches a name by its 8.3
// short name ("*.xml" finds "data.xmlx" through "DATA~1.XML"), and its "?" may match nothing at
// the end of a name. Each name it finds is therefore checked again by the rules themselves, on the
// name as the listing hands it on. The tool's own files (the reserved prefix) are listed only for
// a pattern that itself starts with the prefix: the tool's own search for its leftovers.
bool ConvertAndMatch(const wchar_t* wideName, const char* pattern, char* name, bool& exact) {
  exact = ConvertFoundName(wideName, name);
  return (HasReservedPrefix(pattern) || !HasReservedPrefix(name)) && MatchWildcard(pattern, name);
}

}  // namespace

bool FolderListing::Open(const char* pathWithPattern) {
  Close();
  const char* patternStart = PatternStart(pathWithPattern);
  if (std::strlen(patternStart) >= ListingEntry::kNameCapacity) {
    return false;  // longer than any name it could match
  }
  // The tool's path texts are in the code page of the file functions. The wide listing finds the
  // names that this code page cannot hold as they are, where the narrow one would hand on a mangled
  // name that opens nothing (or another file).
  wchar_t widePath[2 * MAX_PATH];
  if (MultiByteToWideChar(FileNameCodePage(), 0, pathWithPattern, -1, widePath,
                          static_cast<int>(sizeof widePath / sizeof widePath[0])) <= 0) {
    return false;
  }
  state_.reset(new State);
  State& state = *state_;
  std::strcpy(state.pattern, patternStart);
  state.handle = FindFirstFileW(widePath, &state.found);
  if (state.handle == INVALID_HANDLE_VALUE) {
    Close();
    return false;
  }
  while (!ConvertAndMatch(state.found.cFileName, state.pattern, state.name, state.nameExact)) {
    if (!FindNextFileW(state.handle, &state.found)) {
      Close();
      return false;
    }
  }
  state.pending = true;
  return true;
}

bool FolderListing::Next(ListingEntry& entry) {
  if (state_ == nullptr) {
    return false;
  }
  State& state = *state_;
  if (state.pending) {
    state.pending = false;
  } else {
    do {
      if (!FindNextFileW(state.handle, &state.found)) {
        return false;
      }
    } while (!ConvertAndMatch(state.found.cFileName, state.pattern, state.name, state.nameExact));
  }
  static_assert(sizeof state.name == sizeof entry.name);
  std::memcpy(entry.name, state.name, sizeof entry.name);
  entry.nameUnrepresentable = !state.nameExact;
  entry.isFolder = (state.found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.size = static_cast<FilePosition>(
      (static_cast<std::uint64_t>(state.found.nFileSizeHigh) << 32) | state.found.nFileSizeLow);
  return true;
}

void FolderListing::StateDeleter::operator()(State* state) const noexcept {
  delete state;
}

}  // namespace finvsort::platform
