// The fixed sizes of the texts and buffers of a run. Nothing grows with the input: every path,
// line and value has a buffer of one of these sizes.
#pragma once

#include <cstddef>

namespace finvsort {

inline constexpr std::size_t kParameterFileNameMax = 260;  // characters, without terminator
inline constexpr std::size_t kFolderBufferSize = 272;      // a folder text, room to spare
inline constexpr int kFolderMax = 240;              // a normalised folder text, separator included
inline constexpr std::size_t kSourcePathMax = 259;  // the source folder and one pattern or name
inline constexpr int kPatternSlots = 5;
inline constexpr std::size_t kPatternSlotSize = 270;
inline constexpr std::size_t kTemplateBufferSize = 512;  // a template value is at most 500 bytes
inline constexpr int kTemplatePartSlots = 16;  // room in the table; a template holds at most 11
inline constexpr std::size_t kScratchPathSize = 288;  // a message or archive path, numbered
inline constexpr std::size_t kWorkBufferSize = 2009;  // a report line, a parameter line piece
inline constexpr int kFolderCount = 8;

}  // namespace finvsort
