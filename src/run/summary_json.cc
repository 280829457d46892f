// The JSON summary of a run: one object, its keys in a fixed order, texts in UTF-8.
#include "platform/platform_whole_file.h"
#include "report/tally_words.h"
#include "run/command_words.h"
#include "run/run_summary.h"
#include "run/summary_text.h"

namespace finvsort::run {
namespace {

using report::MessageOutcome;

// Ends with a comma, so another key has to follow the time in the object.
void AppendTime(SummaryText& text, const char* key, std::int64_t seconds) {
  char time[platform::kUtcTimeSize];
  platform::UtcTimeOf(seconds, time);
  text.Append("  \"").Append(key).Append("\": ").AppendJsonText(time).Append(",\n");
}

// Writes two keys: the list of the files kept by name, and how many more were left than the list
// holds, which is 0 when it is complete.
void AppendLeftFiles(SummaryText& text, const report::RunTally& tally) {
  text.Append("  \"left_files\": [");
  for (int index = 0; index < tally.LeftFilesKept(); ++index) {
    const report::LeftFile& file = tally.KeptLeftFile(index);
    const report::MessageId reason = report::LeftReasonText(file.reason);
    // The separator goes before an entry, not after it, since JSON allows no comma after the last
    // one. The path has its own append because its bytes may be UTF-8 already, while the tool's
    // texts are ISO-8859-1.
    text.Append(index == 0 ? "\n" : ",\n").Append("    {\"path\": ").AppendJsonPath(file.path);
    // The key goes between the quotes unescaped, so the reason keys must hold no quote, backslash
    // or control byte.
    text.Append(", \"reason\": \"").Append(report::LeftReasonKey(file.reason)).Append("\"");
    text.Append(", \"code\": ").AppendNumber(ExitStatus(file.code)).Append(", \"text\": ");
    text.AppendJsonText(report::MessageText(
        reason == report::MessageId::kCount ? report::ResultWords(file.code) : reason));
    text.Append("}");
  }
  // An empty list closes on the line it was opened on, as [].
  text.Append(tally.LeftFilesKept() == 0 ? "],\n" : "\n  ],\n");
  text.Append("  \"left_files_not_listed\": ")
      .AppendNumber(tally.SourcesLeft() - tally.LeftFilesKept())
      .Append(",\n");
}

void AppendMessages(SummaryText& text, const report::RunTally& tally) {
  text.Append("  \"messages\": {");
  // No kind or outcome is skipped, zeros included, so a reader finds the same keys in each summary
  // and the index alone can place the commas.
  for (int kind = 0; kind < kMessageKindCount; ++kind) {
    text.Append(kind == 0 ? "\n    \"" : ",\n    \"")
        .Append(report::KindName(static_cast<MessageKind>(kind)))
        .Append("\": {");
    for (int outcome = 0; outcome < report::kMessageOutcomeCount; ++outcome) {
      text.Append(outcome == 0 ? "\"" : ", \"")
          .Append(report::OutcomeKey(static_cast<MessageOutcome>(outcome)))
          .Append("\": ")
          .AppendNumber(
              tally.Messages(static_cast<MessageKind>(kind), static_cast<MessageOutcome>(outcome)));
    }
    text.Append("}");
  }
  text.Append("\n  },\n");
}

void AppendFaults(SummaryText& text, const report::RunTally& tally) {
  text.Append("  \"faults\": [");
  // A flag instead of the index, since codes without faults are skipped: with faults under 4 and 8
  // alone, 4 is the first entry and 8 the one that needs a comma before it.
  bool first = true;
  for (int code = 1; code < report::RunTally::kCodeSlots; ++code) {
    if (tally.Faults(code) == 0) {
      continue;
    }
    text.Append(first ? "\n" : ",\n").Append("    {\"code\": ").AppendNumber(code);
    text.Append(", \"count\": ").AppendNumber(tally.Faults(code)).Append(", \"text\": ");
    text.AppendJsonText(report::MessageText(report::ResultWords(static_cast<ResultCode>(code))));
    text.Append("}");
    first = false;
  }
  // The one section that ends without a comma, as it closes the object; a key added after it would
  // need one here.
  text.Append(first ? "]\n" : "\n  ]\n");
}

}  // namespace

// The capacity must be at least 1, since the text starts by writing its terminator. The size
// handed back does not count that terminator.
bool MakeSummaryJson(const report::RunTally& tally, ResultCode result, std::int64_t endedAt,
                     char* buffer, std::size_t capacity, std::size_t* size) {
  SummaryText text(buffer, capacity);
  text.Append("{\n  \"program\": \"finvsort\",\n  \"version\": ")
      .AppendJsonText(ProgramVersion())
      .Append(",\n");
  AppendTime(text, "started", tally.StartedAt());
  AppendTime(text, "ended", endedAt);
  text.Append("  \"exit_status\": ").AppendNumber(ExitStatus(result)).Append(",\n");
  text.Append("  \"exit_status_text\": ")
      .AppendJsonText(report::MessageText(report::ResultWords(result)))
      .Append(",\n");
  text.Append("  \"source_files\": {\"handled\": ")
      .AppendNumber(tally.SourcesHandled())
      .Append(", \"archived\": ")
      .AppendNumber(tally.SourcesArchived())
      .Append(", \"left\": ")
      .AppendNumber(tally.SourcesLeft())
      .Append("},\n");
  AppendLeftFiles(text, tally);
  AppendMessages(text, tally);
  AppendFaults(text, tally);
  text.Append("}\n");
  *size = text.size();
  // Overflow is asked once, at the end, as the appends go on dropping what does not fit. On false
  // the buffer holds the start of an object that is not valid JSON, and the size is that of the
  // cut text.
  return !text.Overflowed();
}

}  // namespace finvsort::run
