// Delivery of message files and archive copies: each is written into a staged file that no name
// shows, flushed with its group, and only then given its final name, recorded in the journal.
#pragma once

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_settings.h"
#include "split/message_splitter.h"

namespace finvsort::split {

// Messages staged before one flush names them all: a fixed table, so memory stays bounded.
inline constexpr int kDeliveryGroupSize = 512;

// Takes a table slot for the framed message whose folder and sanitised name part (nameEnd bytes
// with the folder) stand in the kind's folder buffer, and creates its staged file. A full table
// is named first. kOk with *file to be filled; else kCannotOpen after the reports ("Skrivs " with
// the name it would have had, the error text, the open failure).
[[nodiscard]] run::ResultCode OpenStagedMessage(run::RunSettings& settings, run::FolderId folder,
                                                int kind, int nameEnd, const MessageFrame& frame,
                                                platform::StagedFile** file);

// The staged file was written whole: it waits in the table for its group's name. kOk, or
// kIoFailed after the reports.
[[nodiscard]] run::ResultCode FinishStagedMessage(run::RunSettings& settings);

// The staged file could not be written: it is dropped, the messages staged before it are named,
// and "Skrivs " with the name it would have had, the error text and failureText are reported.
// Gives kIoFailed.
[[nodiscard]] run::ResultCode AbandonStagedMessage(run::RunSettings& settings, int osError,
                                                   run::MessageId failureText);

// Names every staged message in order after one flush of their data; each name is reported with
// "Skrivs " and recorded in the journal. kOk, or the failure's code after its report (also a
// failure met while naming for a report in between).
[[nodiscard]] run::ResultCode NameStagedMessages(run::RunSettings& settings);

// A failure met while naming for a report in between, taken once (kOk when none); the messages
// still staged are dropped with it.
[[nodiscard]] run::ResultCode TakeDeliveryFailure(run::RunSettings& settings);

// How many messages were named since the last call (messages of the current source file).
[[nodiscard]] int TakeNamedCount();

// Flushes the file systems of every folder written to since the last flush, so that the names
// given and the journal's lines are durable, and confirms them in the journal. kOk, or kIoFailed
// after the error text and the write failure text.
[[nodiscard]] run::ResultCode MakeDeliveredDurable(run::RunSettings& settings);

// Readies delivery for the run: raises the open-file limit for a full table, and removes the
// temporary files that a run stopped by a crash left in the eight folders. Call under the lock.
void PrepareDelivery(run::RunSettings& settings);

// Notes that a folder got a new name or data that MakeDeliveredDurable must flush.
void MarkFolderWritten(run::FolderId folder);

}  // namespace finvsort::split
