// Copying a framed message into its staged file, with the optional rewrite of its encoding value.
#pragma once

#include "core/position.h"
#include "core/result_code.h"
#include "platform/platform.h"
#include "split/source_reader.h"
#include "split/split_context.h"

namespace finvsort::split {

// Copies the length bytes at the read position of source into the staged file, then CR LF, and
// finishes the file in the delivery. With ChangeIso885915ToIso88591 on, each "ISO-8859-15" in
// double quotes becomes "ISO-8859-1" (rewritten in chunks of 2009 bytes). A failure drops the
// staged file, so no partly written message ever gets a name: kOk, or the delivery's failure after
// its report. The SHA-256 of the bytes as written goes to the delivery with the finished file.
[[nodiscard]] ResultCode CopyMessage(SplitContext& context, SourceReader& source, Position length,
                                     platform::StagedFile& file);

// The SHA-256 (lower-case hex) of the bytes CopyMessage would write for the length bytes at the
// read position of source, written nowhere: what an earlier run's journal line is checked
// against. false, with the error number (EIO for the digest itself), on failure; *osError is 0
// for a source that ends early.
[[nodiscard]] bool DigestMessage(SplitContext& context, SourceReader& source, Position length,
                                 char (&digest)[platform::Sha256::kHexSize], int* osError);

// Whether the file at path is a regular file whose bytes have the digest (lower-case hex): a
// message file that a run named just before it stopped. Reads through the copy buffer.
[[nodiscard]] bool FileHasDigest(SplitContext& context, const char* path,
                                 const char (&digest)[platform::Sha256::kHexSize]);

}  // namespace finvsort::split
