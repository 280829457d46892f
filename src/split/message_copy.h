// Copying a framed message into its staged file, with the optional rewrite of its encoding value.
#pragma once

#include "core/result_code.h"
#include "platform/platform.h"
#include "split/source_reader.h"
#include "split/split_context.h"

namespace finvsort::split {

// Copies the length bytes at the read position of source into the staged file, then CR LF, and
// finishes the file in the delivery. With ChangeIso885915ToIso88591 on, each "ISO-8859-15" in
// double quotes becomes "ISO-8859-1" (rewritten in chunks of 2009 bytes). A failure drops the
// staged file, so no partly written message ever gets a name: kOk, or the delivery's failure after
// its report.
[[nodiscard]] ResultCode CopyMessage(SplitContext& context, SourceReader& source, Position length,
                                     platform::StagedFile& file);

}  // namespace finvsort::split
