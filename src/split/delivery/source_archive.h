// The archive copy of a source file, and how an archive copy named by an earlier run is
// recognised.
#pragma once

#include <cstddef>

#include "config/run_config.h"
#include "core/position.h"
#include "core/result_code.h"
#include "split/copy_buffer.h"
#include "split/delivery/journal.h"
#include "split/source_reader.h"
#include "split/split_context.h"

namespace finvsort::split {

// Archive folder and file name together, before numbering.
inline constexpr std::size_t kArchivePathMax = 252;

// Whether path names a file right inside the source archive folder: where a journal line may
// point an archive copy. A line that points anywhere else (a file in the source folder, a folder
// below) was not written by the tool and never lets the source go.
[[nodiscard]] bool InArchiveFolder(const config::RunConfig& config, const char* path);

// Whether the file at path holds exactly the listed size bytes of the source: an archive copy
// that an earlier run named. The copy buffer holds both sides while they are compared.
[[nodiscard]] bool HoldsSource(const char* path, SourceReader& source, Position size,
                               CopySpan buffer);

// Copies the source (the listed size bytes, name being its file name) into the archive folder,
// durable with every message file of it before the journal marks the source finished; an
// archive copy that an earlier run named is taken as it is, once made durable. kOk, or the
// failure's code after its report.
[[nodiscard]] ResultCode ArchiveSource(SplitContext& context, SourceReader& source, Position size,
                                       const char* name, SourceJournal& journal);

}  // namespace finvsort::split
