// finvsort --history: the messages of the delivery history that the parameter file of the current
// folder names, newest first, as CSV on the standard output (semicolons, UTF-8 with a byte order
// mark, CR LF), which spreadsheet programs in Finnish and Swedish locales open directly.
#pragma once

namespace finvsort::history {

// Writes the export and gives the exit status: 0; 3 without HistoryFile, before any history
// exists, with a faulty parameter file or a history of a newer program; 7 when the history cannot
// be read or the output written. The reports go to the console alone: the last run's log stays.
int ExportHistory();

}  // namespace finvsort::history
