// The bytes the console gets for the letters of a report line. Without a setting the console
// shows the letters as it always has (code page 850, as UTF-8 on a UTF-8 terminal); the parameter
// file may set either form for every receiver, a file, a pipe or the journal of a service alike.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace finvsort::report {

enum class ConsoleEncoding {
  kAsPlatform,  // no setting: code page 850, shown as UTF-8 on a POSIX terminal whose locale uses
                // it
  kCp850,       // code page 850 bytes wherever the console goes
  kUtf8,        // UTF-8 wherever the console goes
};

// The encoding a value of ConsoleEncoding names ("UTF-8" or "CP850", in any letter case), or
// false when it names neither.
bool ConsoleEncodingFromText(const char* text, ConsoleEncoding* encoding);

// Writes one line of size bytes, held in ISO-8859-1 as the texts are and ended by a terminator at
// line[size], to the console in the encoding. The line may be changed in place into code page 850
// (never otherwise): ToLogChars gives its log form back in either case.
void WriteConsoleLine(ConsoleEncoding encoding, char* line, std::size_t size,
                      platform::ConsoleStream stream = platform::ConsoleStream::kOutput);

}  // namespace finvsort::report
