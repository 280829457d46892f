// What the handling of source files works with, made once for the run when its configuration is
// checked: the configuration (read only), the reporter, the eight folders held open, the recorder
// of the history, the delivery (which confirms the run's lock of the source folder), the source
// reader, the copy buffer and the message digest. The driver owns it and hands it down; nothing of
// it lives in static storage.
#pragma once

#include "config/run_config.h"
#include "history/recorder.h"
#include "report/reporter.h"
#include "split/copy_buffer.h"
#include "split/delivery/message_delivery.h"
#include "split/folder_handles.h"
#include "split/source_reader.h"

namespace finvsort::split {

// Calls that tests place between the steps of a source file's handling; the program sets none.
struct TestHooks {
  void* context = nullptr;
  // Called after a source file was split into messages and before its archive copy is made.
  void (*beforeArchiving)(void* context, const char* sourcePath) = nullptr;
  // Called after a source file was split and archived and before it is removed.
  void (*beforeSourceRemoval)(void* context, const char* sourcePath) = nullptr;
  // Makes the splitter scan every root search anew instead of answering it from an earlier one.
  bool forgetRootSearches = false;
};

struct SplitContext {
  SplitContext(const config::RunConfig& runConfig, report::Reporter& runReporter,
               platform::FolderLock& runLock)
      : config(runConfig),
        reporter(runReporter),
        delivery(runConfig, runReporter, folders, runLock, noRecorder) {}
  SplitContext(const SplitContext&) = delete;
  SplitContext& operator=(const SplitContext&) = delete;

  // The history from the moment it is open: what the delivery and the handling of source files
  // tell it; until then, and for a run without one, a recorder that records nothing.
  void UseRecorder(history::Recorder& history) {
    recorder = &history;
    delivery.UseRecorder(history);
  }
  [[nodiscard]] history::Recorder& Recorder() const { return *recorder; }

  const config::RunConfig& config;
  report::Reporter& reporter;
  FolderHandles folders;  // opened by the folder step, in config::FolderId order
  history::NoRecorder noRecorder;
  history::Recorder* recorder = &noRecorder;
  Delivery delivery;        // after the folders and the recorder, which it uses
  SourceReader reader;      // the source file being handled
  CopyBuffer copyBuffer;    // message files and archive copies go out through it
  platform::Sha256 digest;  // the digest of each message written or checked against its journal
  TestHooks hooks;
};

}  // namespace finvsort::split
