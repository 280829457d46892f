// The archive copy of a source file: copied whole into the source archive folder under a free
// name, durable with every message file of the source before the journal marks it finished.
#pragma once

#include <cstddef>

#include "core/result_code.h"
#include "split/journal.h"
#include "split/source_reader.h"
#include "split/split_context.h"

namespace finvsort::split {

inline constexpr std::size_t kArchivePathMax =
    252;  // archive folder and file name, before numbering

// Copies the first size bytes of source, the file named name in the source folder, into the
// archive folder, or finds the copy that the journal says an earlier run named. kOk, or the
// failure's code (6, 7 or 9) after its report.
[[nodiscard]] ResultCode ArchiveSource(SplitContext& context, SourceReader& source, Position size,
                                       const char* name, SourceJournal& journal);

}  // namespace finvsort::split
