// The SQLite library that the program links: on Windows the static one built from Debian's source
// by packaging/windows/build-sqlite.sh, on Linux Debian's libsqlite3. Checks that header and
// library agree, that values come back as they went in, from memory and from a database file in
// both journal modes (the file system layer is the part that differs between the builds), and
// that the compile options the delivery history relies on are the ones built in.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace finvsort {
namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens (and creates) a database; an empty pointer when that fails, with the reason in why.
Database Open(const std::string& name, std::string& why) {
  sqlite3* raw = nullptr;
  const int result =
      sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database db(raw);
  if (result != SQLITE_OK) {
    why = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(result);
    db.reset();
  }
  return db;
}

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql, -1, &raw, nullptr))
      << sql << ": " << sqlite3_errmsg(db);
  return Statement(raw);
}

void Execute(sqlite3* db, const char* sql) {
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr))
      << sql << ": " << sqlite3_errmsg(db);
}

// The journal mode that the database has after asking for the given one.
std::string SetJournalMode(sqlite3* db, const char* mode) {
  const Statement pragma = Prepare(db, (std::string("PRAGMA journal_mode=") + mode).c_str());
  if (pragma == nullptr || sqlite3_step(pragma.get()) != SQLITE_ROW) {
    return sqlite3_errmsg(db);
  }
  return reinterpret_cast<const char*>(sqlite3_column_text(pragma.get(), 0));
}

// One value of the round trip, with the storage class it must come back in.
struct Value {
  int type;
  std::int64_t integer;
  double real;
  std::string_view bytes;
  const char* why;
};

// The blob is given its length: it holds NUL bytes.
constexpr std::string_view kUtf8Name{
    "\xC3\x85"
    "bo \xC3\x96stra Tr\xC3\xA4"
    "dg\xC3\xA5rd"};
constexpr std::string_view kBlobWithNul{"\x00\x01\xFF\x00", 4};
const Value kValues[] = {
    {SQLITE_INTEGER, INT64_MAX, 0, {}, "the largest 64-bit integer"},
    {SQLITE_INTEGER, INT64_MIN, 0, {}, "the smallest 64-bit integer"},
    {SQLITE_FLOAT, 0, 1234.5, {}, "a real number"},
    {SQLITE_TEXT, 0, 0, kUtf8Name, "UTF-8 text with Swedish letters"},
    // Not an empty view: bound from a null pointer, the text would be NULL.
    {SQLITE_TEXT, 0, 0, std::string_view{""}, "empty text"},
    {SQLITE_BLOB, 0, 0, kBlobWithNul, "a blob with NUL bytes"},
    {SQLITE_NULL, 0, 0, {}, "NULL"},
};

void InsertValues(sqlite3* db) {
  Execute(db, "CREATE TABLE value_check(id INTEGER PRIMARY KEY, v)");
  Execute(db, "BEGIN");
  const Statement insert = Prepare(db, "INSERT INTO value_check(id, v) VALUES(?1, ?2)");
  ASSERT_NE(nullptr, insert);
  int id = 0;
  for (const Value& value : kValues) {
    SCOPED_TRACE(value.why);
    sqlite3_reset(insert.get());
    sqlite3_bind_int(insert.get(), 1, ++id);
    const int length = static_cast<int>(value.bytes.size());
    switch (value.type) {
    case SQLITE_INTEGER:
      sqlite3_bind_int64(insert.get(), 2, value.integer);
      break;
    case SQLITE_FLOAT:
      sqlite3_bind_double(insert.get(), 2, value.real);
      break;
    case SQLITE_TEXT:
      sqlite3_bind_text(insert.get(), 2, value.bytes.data(), length, SQLITE_STATIC);
      break;
    case SQLITE_BLOB:
      sqlite3_bind_blob(insert.get(), 2, value.bytes.data(), length, SQLITE_STATIC);
      break;
    default:
      sqlite3_bind_null(insert.get(), 2);
      break;
    }
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(insert.get())) << sqlite3_errmsg(db);
  }
  Execute(db, "COMMIT");
}

void ExpectValues(sqlite3* db) {
  const Statement select = Prepare(db, "SELECT v FROM value_check ORDER BY id");
  ASSERT_NE(nullptr, select);
  for (const Value& value : kValues) {
    SCOPED_TRACE(value.why);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(select.get())) << sqlite3_errmsg(db);
    ASSERT_EQ(value.type, sqlite3_column_type(select.get(), 0));
    if (value.type == SQLITE_INTEGER) {
      EXPECT_EQ(value.integer, sqlite3_column_int64(select.get(), 0));
    } else if (value.type == SQLITE_FLOAT) {
      EXPECT_EQ(value.real, sqlite3_column_double(select.get(), 0));
    } else if (value.type == SQLITE_TEXT || value.type == SQLITE_BLOB) {
      const void* data = value.type == SQLITE_TEXT
                             ? static_cast<const void*>(sqlite3_column_text(select.get(), 0))
                             : sqlite3_column_blob(select.get(), 0);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0));
      EXPECT_EQ(value.bytes,
                std::string_view(size == 0 ? "" : static_cast<const char*>(data), size));
    }
  }
  EXPECT_EQ(SQLITE_DONE, sqlite3_step(select.get()));
}

TEST(SqliteLibrary, HeaderAndLibraryAreOneVersion) {
  EXPECT_EQ(SQLITE_VERSION_NUMBER, sqlite3_libversion_number());
  EXPECT_STREQ(SQLITE_SOURCE_ID, sqlite3_sourceid());
  EXPECT_EQ(1, sqlite3_threadsafe()) << "the library serialises its own use of a connection";
}

TEST(SqliteLibrary, ValuesComeBackFromMemory) {
  std::string why;
  const Database db = Open(":memory:", why);
  ASSERT_NE(nullptr, db) << why;
  InsertValues(db.get());
  ExpectValues(db.get());
}

TEST(SqliteLibrary, ValuesComeBackFromAFileReopenedInEachJournalMode) {
  const char* const kModes[] = {"delete", "wal"};
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    const test::ScopedTempDir dir;
    const std::string name = (dir.path() / "history.db").string();
    std::string why;
    {
      const Database db = Open(name, why);
      ASSERT_NE(nullptr, db) << why;
      EXPECT_EQ(mode, SetJournalMode(db.get(), mode));
      InsertValues(db.get());
    }
    EXPECT_TRUE(std::filesystem::exists(name));
    const Database reopened = Open(name, why);
    ASSERT_NE(nullptr, reopened) << why;
    ExpectValues(reopened.get());
    const Statement check = Prepare(reopened.get(), "PRAGMA integrity_check");
    ASSERT_NE(nullptr, check);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(check.get()));
    EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)));
  }
}

TEST(SqliteLibrary, CompileOptionsAreDebiansWhereTheHistoryReliesOnThem) {
  struct Case {
    const char* option;
    bool used;
    const char* why;
  };
  const Case kCases[] = {
      {"THREADSAFE=1", true, "serialised use of a connection, as in Debian's build"},
      {"DEFAULT_SYNCHRONOUS=2", true, "a committed transaction is on the disk (FULL)"},
      {"DEFAULT_WAL_SYNCHRONOUS=2", true, "FULL in WAL mode too: no commit lost at power loss"},
      {"SECURE_DELETE", true, "deleted rows are overwritten, as in Debian's build"},
      {"ENABLE_FTS5", true, "the SQL of the Linux build works on Windows"},
      {"ENABLE_MATH_FUNCTIONS", true, "the SQL of the Linux build works on Windows"},
      {"MAX_VARIABLE_NUMBER=250000", true, "the limits of the Linux build"},
#ifdef _WIN32
      {"OMIT_LOAD_EXTENSION", true, "no statement loads a DLL into the program"},
      {"ENABLE_FTS3_TOKENIZER", false, "no schema hands fts3_tokenizer() a pointer"},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.used, sqlite3_compileoption_used(c.option) == 1) << c.option;
  }
}

}  // namespace
}  // namespace finvsort
