// The summary lines: one for the source files, one per left file kept by name with its reason
// below it, one per kind of message, one per result code of the faults, and the exit status.
#include "run/run_summary.h"

#include "core/limits.h"
#include "report/tally_words.h"
#include "run/summary_text.h"

namespace finvsort::run {
namespace {

using report::MessageId;
using report::MessageOutcome;
using report::MessageText;

// Three blanks set the lines below the title off from it; the reason of a left file gets twice
// that, so it stands under its path.
constexpr char kIndent[] = "   ";
constexpr char kReasonIndent[] = "      ";

// One summary line, collected in its own buffer and handed to the reporter whole.
class SummaryLine {
 public:
  // text_ writes into this object's own buffer_, so the two live and go together.
  SummaryLine(report::Reporter& reporter, bool consoleOnly)
      : reporter_(reporter), consoleOnly_(consoleOnly), text_(buffer_, sizeof buffer_) {}
  // A copied text_ would go on pointing into the first object's buffer_, hence no copies.
  SummaryLine(const SummaryLine&) = delete;
  SummaryLine& operator=(const SummaryLine&) = delete;

  SummaryText& Text() { return text_; }
  // Nothing is shown until this is called: a line that is filled and then destroyed is lost. Text
  // beyond the buffer has been dropped by then, so a very long line comes out cut at its end.
  void Show() {
    if (consoleOnly_) {
      reporter_.ShowOnConsoleOnly(text_.c_str());
    } else {
      reporter_.Show(text_.c_str(), nullptr, false, false);
    }
  }

 private:
  report::Reporter& reporter_;
  bool consoleOnly_;
  char buffer_[kWorkBufferSize] = {};
  SummaryText text_;
};

// "Fel 8: En källfil innehåller en byte med värdet 0."
void AppendCodeAndWords(SummaryText& text, MessageId lead, ResultCode code) {
  // Nothing is put between the lead and the number, so the message text has to bring its own
  // blank.
  text.Append(MessageText(lead)).AppendNumber(ExitStatus(code)).Append(": ");
  text.Append(MessageText(report::ResultWords(code)));
}

// The path and its reason get a line and a buffer of their own, so a path that fills its buffer
// takes no room from the reason.
void ShowLeftFile(report::Reporter& reporter, bool consoleOnly, const report::LeftFile& file) {
  SummaryLine pathLine(reporter, consoleOnly);
  pathLine.Text()
      .Append(kIndent)
      .Append(MessageText(MessageId::kSummaryLeftFile))
      .Append(file.path);
  pathLine.Show();
  SummaryLine reasonLine(reporter, consoleOnly);
  reasonLine.Text().Append(kReasonIndent);
  const MessageId reason = report::LeftReasonText(file.reason);
  // kCount stands here for a reason without a text of its own; the result code kept with the file
  // then gives the number and the words.
  if (reason == MessageId::kCount) {
    AppendCodeAndWords(reasonLine.Text(), MessageId::kSummaryFault, file.code);
  } else {
    reasonLine.Text().Append(MessageText(reason));
    reasonLine.Text().TrimEnd();  // a text made for a name after it
  }
  reasonLine.Show();
}

void ShowMessageCounts(report::Reporter& reporter, bool consoleOnly, const report::RunTally& tally,
                       MessageKind kind) {
  // Indexed by the value of MessageOutcome, so the order here has to follow that enum. A new
  // outcome needs its lead added: a missing entry would compile and become the MessageId with
  // value 0.
  constexpr MessageId kOutcomeLeads[report::kMessageOutcomeCount] = {
      MessageId::kSummaryWritten, MessageId::kSummaryAlreadyWritten, MessageId::kSummaryResent,
      MessageId::kSummaryIncomplete};
  SummaryLine line(reporter, consoleOnly);
  line.Text().Append(kIndent).Append(report::KindName(kind));
  // Zero counts are shown as well, so a kind's line has the same shape in each run.
  for (int outcome = 0; outcome < report::kMessageOutcomeCount; ++outcome) {
    line.Text().Append(MessageText(kOutcomeLeads[outcome]));
    line.Text().AppendNumber(tally.Messages(kind, static_cast<MessageOutcome>(outcome)));
  }
  line.Show();
}

}  // namespace

// The lines come in a fixed order: title, source files, left files, message kinds, faults, exit
// status. The counts come from the reporter, but the exit status is the result passed in.
void ShowRunSummary(report::Reporter& reporter, ResultCode result, bool consoleOnly) {
  const report::RunTally& tally = reporter.Tally();
  SummaryLine title(reporter, consoleOnly);
  title.Text().Append(MessageText(MessageId::kSummaryTitle));
  title.Show();
  SummaryLine sources(reporter, consoleOnly);
  sources.Text()
      .Append(kIndent)
      .Append(MessageText(MessageId::kSummarySources))
      .AppendNumber(tally.SourcesHandled())
      .Append(MessageText(MessageId::kSummaryArchived))
      .AppendNumber(tally.SourcesArchived())
      .Append(MessageText(MessageId::kSummaryLeft))
      .AppendNumber(tally.SourcesLeft());
  sources.Show();
  for (int index = 0; index < tally.LeftFilesKept(); ++index) {
    ShowLeftFile(reporter, consoleOnly, tally.KeptLeftFile(index));
  }
  // The tally may keep fewer files by name than were left. With 12 left and 10 kept, ten files are
  // listed above and this line gives 2.
  if (tally.SourcesLeft() > tally.LeftFilesKept()) {
    SummaryLine more(reporter, consoleOnly);
    more.Text()
        .Append(kIndent)
        .Append(MessageText(MessageId::kSummaryMoreLeft))
        .AppendNumber(tally.SourcesLeft() - tally.LeftFilesKept());
    more.Show();
  }
  for (int kind = 0; kind < kMessageKindCount; ++kind) {
    ShowMessageCounts(reporter, consoleOnly, tally, static_cast<MessageKind>(kind));
  }
  // Slot 0 is passed over and codes without faults get no line, so a run with no faults goes
  // straight on to the exit status.
  for (int code = 1; code < report::RunTally::kCodeSlots; ++code) {
    if (tally.Faults(code) == 0) {
      continue;
    }
    SummaryLine fault(reporter, consoleOnly);
    fault.Text()
        .Append(kIndent)
        .Append(MessageText(MessageId::kSummaryFault))
        .AppendNumber(code)
        .Append(MessageText(MessageId::kSummaryFaultCount))
        .AppendNumber(tally.Faults(code))
        .Append(": ")
        .Append(MessageText(report::ResultWords(static_cast<ResultCode>(code))));
    fault.Show();
  }
  SummaryLine status(reporter, consoleOnly);
  status.Text().Append(kIndent);
  AppendCodeAndWords(status.Text(), MessageId::kSummaryExitStatus, result);
  status.Show();
}

}  // namespace finvsort::run
