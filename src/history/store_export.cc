// The history read for its export through SQLite: read-only, without writing a byte of any file.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "history/schema.h"
#include "history/store.h"
#include "history/store_connection.h"
#include "history/store_queries.h"

namespace finvsort::history {

namespace {

// The export's database as an SQLite URI: read-only, and with sharedIndexReadOnly its
// journal's index only read as well, so that the export writes no byte of any file (the index
// that a run keeps is rebuilt in memory where none is at work). '%', '?' and '#' are escaped;
// an absolute path gets the empty authority.
bool ExportUri(const char* path, bool sharedIndexReadOnly, char* uri, std::size_t capacity) {
  const char* const parameters = sharedIndexReadOnly ? "?mode=ro&readonly_shm=1" : "?mode=ro";
  std::size_t used = 0;
  auto add = [&](const char* text, std::size_t length) {
    if (used + length >= capacity) {
      return false;
    }
    std::memcpy(uri + used, text, length);
    used += length;
    return true;
  };
  if (!add("file:", 5) || (path[0] == '/' && !add("//", 2))) {
    return false;
  }
  for (const char* at = path; *at != '\0'; ++at) {
    const char* const code = *at == '%' ? "%25" : *at == '?' ? "%3f" : *at == '#' ? "%23" : nullptr;
    if (!(code != nullptr ? add(code, 3) : add(at, 1))) {
      return false;
    }
  }
  if (!add(parameters, std::strlen(parameters))) {
    return false;
  }
  uri[used] = '\0';
  return true;
}

}  // namespace

Store::OpenOutcome Store::OpenForExport(const char* path, StoreError& error) {
  std::int64_t schema = -1;
  for (const bool sharedIndexReadOnly : {true, false}) {
    char uri[3 * 1024 + 32];
    if (!ExportUri(path, sharedIndexReadOnly, uri, sizeof uri)) {
      CopyText("file name too long", error.text, sizeof error.text);
      return OpenOutcome::kFailed;
    }
    connection_.reset(new Connection);
    Connection& c = *connection_;
    if (sqlite3_open_v2(uri, &c.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      if (c.db == nullptr) {
        CopyText("out of memory", error.text, sizeof error.text);
      } else {
        (void)c.Fail(error);
      }
      connection_.reset();
      return OpenOutcome::kFailed;
    }
    (void)sqlite3_extended_result_codes(c.db, 1);
    (void)sqlite3_busy_timeout(c.db, 30000);
    // The first read finds the journal: without its index beside it, the read-only index fails
    // to open, and the second pass lets SQLite make it.
    schema = c.AskNumber("PRAGMA user_version");
    if (schema >= 0 || (sqlite3_errcode(c.db) & 0xFF) != SQLITE_CANTOPEN || !sharedIndexReadOnly) {
      break;
    }
  }
  Connection& c = *connection_;
  if (schema < 0) {
    (void)c.Fail(error);
    connection_.reset();
    return OpenOutcome::kFailed;
  }
  if (schema > kSchemaVersion) {
    connection_.reset();
    return OpenOutcome::kTooNew;
  }
  if (schema == 0) {
    connection_.reset();
    return OpenOutcome::kEmpty;
  }
  if (sqlite3_prepare_v3(c.db, kQueries[kExport], -1, SQLITE_PREPARE_PERSISTENT,
                         &c.statements[kExport], nullptr) != SQLITE_OK) {
    (void)c.Fail(error);
    connection_.reset();
    return OpenOutcome::kFailed;
  }
  return OpenOutcome::kOpened;
}

bool Store::StartExport(const ExportFilter& filter, StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.Ready(kExport);
  BindText(s, 1, filter.since);
  BindText(s, 2, filter.until);
  if (filter.run > 0 && sqlite3_bind_int64(s, 3, filter.run) != SQLITE_OK) {
    return c.Fail(error);
  }
  return true;
}

int Store::NextExportRow(const char* (&fields)[kExportColumns], StoreError& error) {
  const Connection& c = *connection_;
  sqlite3_stmt* s = c.statements[kExport];
  const int status = sqlite3_step(s);
  if (status == SQLITE_DONE) {
    (void)sqlite3_reset(s);
    return 0;
  }
  if (status != SQLITE_ROW) {
    (void)c.Fail(error);
    (void)sqlite3_reset(s);
    return -1;
  }
  for (int column = 0; column < kExportColumns; ++column) {
    fields[column] = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  }
  return 1;
}

}  // namespace finvsort::history
