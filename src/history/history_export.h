// finvsort --history [options] [parameter file]: the messages of the delivery history that the
// parameter file names, newest first, as CSV on the standard output (csv_export.h) or as an Excel
// workbook (export_workbook.h). Every report goes to the standard error, so none ends up inside
// the data.
#pragma once

namespace finvsort::history {

// Writes the export for the command line (argv[1] is --history) and gives the exit status: 0; 1
// for a parameter file name that is too long; 3 for a faulty option, without HistoryFile, before
// any history exists, with a faulty parameter file or a history of a newer program; 7 when the
// history cannot be read or the output written. The last run's log stays as it is.
int ExportHistory(int argc, char** argv);

}  // namespace finvsort::history
