// What the fuzz targets share: run settings that report into a scratch folder, a scratch source
// file holding the input, and the check that turns a broken promise into a crash libFuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run/run_context.h"
#include "split/tag_scanner.h"
#include "support/reference_tag_scanner.h"

namespace finvsort::fuzz {

// The entry points use this namespace; the words of the tool they need are here too.
using finvsort::Position;
using finvsort::ResultCode;

// An input split in two: the choices of a run are taken one byte at a time from its end, and the
// bytes left in front are the content. A seed that is a plain file (a batch, a parameter file)
// thus keeps nearly all of its bytes as content, and its last bytes only steer the choices.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  // The next choice byte, 0 when none is left.
  unsigned TakeByte() { return size_ > 0 ? static_cast<unsigned char>(data_[--size_]) : 0u; }
  // A number from 0 to limit - 1 (limit up to 65536), from two choice bytes.
  std::size_t TakeBelow(std::size_t limit) {
    const std::size_t high = TakeByte();
    return limit == 0 ? 0 : ((high << 8) | TakeByte()) % limit;
  }
  // Up to maxLength choice bytes as a text, its length first; a zero byte ends it early.
  std::string TakeText(std::size_t maxLength);
  // What is left: the content.
  std::string_view Rest() const { return {data_, size_}; }

 private:
  const char* data_;
  std::size_t size_;  // bytes not yet taken
};

// This process's scratch folder, made on first use and removed at exit. Parallel fuzzing
// processes each get their own. On tmpfs (/dev/shm) when there is one, so a file costs no disk.
const std::filesystem::path& ScratchFolder();

// The folder as a tool path text ending in a slash.
std::string FolderText(const std::filesystem::path& folder);

// A fresh run context whose messages go nowhere: the console is sent to the null device once, and
// the run log is a scratch file opened in advance, so no path read from the input is ever written.
std::unique_ptr<run::RunContext> NewRun();

// The parts of NewRun for a target that makes its own context: the reporter ready as there, and
// the lock of the scratch folder's lock file of the name taken.
void ReadyReporter(report::Reporter& reporter);
void TakeScratchLock(platform::FolderLock& lock, const std::string& name);

// Writes the bytes into the scratch source file and opens it; the source path is returned.
std::string OpenAsSourceFile(std::string_view bytes, platform::InputFile& file);

// Aborts with the message when a promise of the code under test is broken.
void Check(bool condition, const char* what);

// The value ReadPathValue gives, worked out over the bytes in memory with the reference scanner's
// test::ReferenceFindTag.
struct ReferenceValue {
  ResultCode result = ResultCode::kOk;
  std::string value;
};
ReferenceValue ReferenceReadPathValue(std::string_view source, std::string_view path, Position from,
                                      Position to, int capacity);

// The bytes without their CR and LF bytes, as ReadContent stores them.
std::string WithoutLineEnds(std::string_view bytes);

}  // namespace finvsort::fuzz
