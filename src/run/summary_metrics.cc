// The metrics of the last run in the Prometheus text format (version 0.0.4), for node_exporter's
// textfile collector. The last success time is carried over from the old file, since it is the
// one value that a failing run cannot give itself.
#include <cstring>

#include "platform/platform.h"
#include "report/tally_words.h"
#include "run/run_summary.h"
#include "run/summary_text.h"

namespace finvsort::run {
namespace {

using report::MessageOutcome;

// Written by MakeMetrics and looked for by LastSuccessIn, so both must use this one name. After a
// renaming, the value in a file with the former name would no longer be found.
constexpr char kLastSuccessName[] = "finvsort_last_success_timestamp_seconds";

// An old metrics file larger than this is read no further: the tool's own is a few KiB.
constexpr std::size_t kOldFileRead = std::size_t{16} * 1024;

// The format wants these two lines once per metric, ahead of its samples, so metrics with labels
// call this before their loops. The help text goes out unescaped and must hold no line break or
// backslash.
void AppendHeader(SummaryText& text, const char* name, const char* help) {
  text.Append("# HELP ").Append(name).Append(" ").Append(help).Append("\n");
  text.Append("# TYPE ").Append(name).Append(" gauge\n");
}

void AppendGauge(SummaryText& text, const char* name, const char* help, std::int64_t value) {
  AppendHeader(text, name, help);
  text.Append(name).Append(" ").AppendNumber(value).Append("\n");
}

// The number at the start of text (digits only); -1 when there is none.
std::int64_t LeadingNumber(const char* text) {
  // The digits are counted apart from the value, so that a written 0 differs from no number at
  // all.
  std::int64_t value = 0;
  int digits = 0;
  // Eighteen digits at most, since the largest such number, 10^18 - 1, still fits in 64 signed
  // bits; digits after them are ignored.
  for (; *text >= '0' && *text <= '9' && digits < 18; ++text, ++digits) {
    value = value * 10 + (*text - '0');
  }
  return digits == 0 ? -1 : value;
}

}  // namespace

// Gives 0 alike for a file that does not open, one without the metric and one whose value does not
// start with a digit.
std::int64_t LastSuccessIn(const char* path) {
  platform::InputFile file;
  int osError = 0;
  if (!file.Open(path, &osError)) {
    return 0;
  }
  char content[kOldFileRead + 1];
  std::size_t size = 0;
  // One read may bring less than was asked for, so it goes on until the buffer is full or a read
  // brings nothing more. What came before a failed read is still searched.
  while (size < kOldFileRead) {
    const std::ptrdiff_t count = file.Read(content + size, kOldFileRead - size, &osError);
    if (count <= 0) {
      break;
    }
    size += static_cast<std::size_t>(count);
  }
  // The extra byte of the buffer is for this terminator, which the string functions below rely on.
  content[size] = '\0';
  constexpr std::size_t kNameLength = sizeof kLastSuccessName - 1;
  for (const char* line = content; *line != '\0';) {
    // The HELP and TYPE lines start with # and do not match. The blank after the name rules out a
    // longer name that begins the same way.
    if (std::strncmp(line, kLastSuccessName, kNameLength) == 0 && line[kNameLength] == ' ') {
      const std::int64_t value = LeadingNumber(line + kNameLength + 1);
      return value < 0 ? 0 : value;
    }
    const char* end = std::strchr(line, '\n');
    // The last line has no line break, so there is nothing further to look at.
    if (end == nullptr) {
      break;
    }
    line = end + 1;
  }
  return 0;
}

// The result sets the exit status and success gauges but not the last success time: lastSuccess is
// written as given, so the caller has to pass this run's end when it succeeded.
bool MakeMetrics(const report::RunTally& tally, ResultCode result, std::int64_t endedAt,
                 std::int64_t lastSuccess, char* buffer, std::size_t capacity, std::size_t* size) {
  SummaryText text(buffer, capacity);
  AppendGauge(text, "finvsort_last_run_start_timestamp_seconds",
              "Start of the last run, in seconds since 1970.", tally.StartedAt());
  AppendGauge(text, "finvsort_last_run_end_timestamp_seconds",
              "End of the last run, in seconds since 1970.", endedAt);
  AppendGauge(text, "finvsort_last_run_exit_status", "Exit status of the last run.",
              ExitStatus(result));
  AppendGauge(text, "finvsort_last_run_success", "1 when the last run ended with exit status 0.",
              result == ResultCode::kOk ? 1 : 0);
  AppendGauge(text, kLastSuccessName,
              "End of the last run that ended with exit status 0, in seconds since 1970 (0: none "
              "known).",
              lastSuccess);
  AppendHeader(text, "finvsort_last_run_messages", "Messages of the last run by kind and outcome.");
  // Combinations with a count of 0 are written too, so their series do not come and go between
  // runs. The label values are put in unescaped.
  for (int kind = 0; kind < kMessageKindCount; ++kind) {
    for (int outcome = 0; outcome < report::kMessageOutcomeCount; ++outcome) {
      text.Append("finvsort_last_run_messages{kind=\"")
          .Append(report::KindName(static_cast<MessageKind>(kind)))
          .Append("\",outcome=\"")
          .Append(report::OutcomeKey(static_cast<MessageOutcome>(outcome)))
          .Append("\"} ")
          .AppendNumber(
              tally.Messages(static_cast<MessageKind>(kind), static_cast<MessageOutcome>(outcome)))
          .Append("\n");
    }
  }
  AppendHeader(text, "finvsort_last_run_source_files",
               "Source files of the last run: handled, archived and left in the source folder.");
  text.Append("finvsort_last_run_source_files{state=\"handled\"} ")
      .AppendNumber(tally.SourcesHandled())
      .Append("\n");
  text.Append("finvsort_last_run_source_files{state=\"archived\"} ")
      .AppendNumber(tally.SourcesArchived())
      .Append("\n");
  text.Append("finvsort_last_run_source_files{state=\"left\"} ")
      .AppendNumber(tally.SourcesLeft())
      .Append("\n");
  AppendHeader(text, "finvsort_last_run_faults", "Faults of the last run by result code.");
  for (int code = 1; code < report::RunTally::kCodeSlots; ++code) {
    // Unlike the messages, a code without faults has no sample at all, so its series is absent
    // instead of 0; without faults the header stands alone.
    if (tally.Faults(code) != 0) {
      text.Append("finvsort_last_run_faults{code=\"")
          .AppendNumber(code)
          .Append("\"} ")
          .AppendNumber(tally.Faults(code))
          .Append("\n");
    }
  }
  *size = text.size();
  // On false the text is cut, perhaps in the middle of a sample, and should not be used as a
  // metrics file.
  return !text.Overflowed();
}

}  // namespace finvsort::run
