// The history's tables, version 1, as PRAGMA user_version tells it. A database of a newer version
// is refused; one of version 0 (new and empty) gets these tables.
//
// The rows of a source's messages are appended to pending_messages, which has no index, with each
// delivery group, and move into messages (and its indexes) in the source's own transaction: every
// page of an index is then written once per source, not once per group. A run that stops leaves
// its last rows there; the next run moves them first. The resend guard, which looks for each
// message's digest among those written before it, finds the source's own rows that wait by a
// table of their digests in memory (pending_digests.h); a row that repeats one of them names it
// by its position (repeats = -1 - position) until the move gives it its id.
//
// sources.identity (device, inode, size and time of the file, as its journal has them) is held by
// the row of the latest handling of a file of that identity: a new handling takes it from the row
// before, so that only the run resuming a handling's journal finds that handling's row by it. A
// row of messages, once there, is never replaced.
#pragma once

namespace finvsort::history {

inline constexpr int kSchemaVersion = 1;

// Run in one transaction when the database is new; user_version is set behind it.
inline constexpr char kCreateSchema[] = R"sql(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  started TEXT NOT NULL,
  ended TEXT,
  host TEXT,
  account TEXT,
  parameter_file TEXT,
  version TEXT,
  result INTEGER,
  report TEXT,
  report_lost INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE report_parts (
  run_id INTEGER NOT NULL REFERENCES runs(id),
  part INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (run_id, part)
);
CREATE TABLE sources (
  id INTEGER PRIMARY KEY,
  run_id INTEGER NOT NULL REFERENCES runs(id),
  identity TEXT UNIQUE,
  path TEXT NOT NULL,
  size INTEGER,
  sha256 TEXT,
  archive_path TEXT,
  outcome TEXT NOT NULL,
  fault_code INTEGER,
  recorded TEXT NOT NULL
);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  run_id INTEGER NOT NULL REFERENCES runs(id),
  source_id INTEGER NOT NULL REFERENCES sources(id),
  position INTEGER NOT NULL,
  length INTEGER NOT NULL,
  kind TEXT NOT NULL,
  path TEXT,
  sha256 TEXT,
  outcome TEXT NOT NULL,
  repeats INTEGER REFERENCES messages(id),
  seller TEXT,
  invoice_number TEXT,
  invoice_date TEXT,
  total TEXT,
  recorded TEXT NOT NULL,
  UNIQUE (source_id, position)
);
CREATE TABLE pending_messages (
  run_id INTEGER NOT NULL,
  source_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  length INTEGER NOT NULL,
  kind TEXT NOT NULL,
  path TEXT,
  sha256 TEXT,
  outcome TEXT NOT NULL,
  repeats INTEGER,
  seller TEXT,
  invoice_number TEXT,
  invoice_date TEXT,
  total TEXT,
  recorded TEXT NOT NULL
);
CREATE INDEX messages_by_path ON messages(path);
CREATE INDEX messages_by_sha256 ON messages(sha256);
CREATE INDEX messages_by_invoice ON messages(invoice_number, seller);
CREATE INDEX messages_by_time ON messages(recorded);
CREATE INDEX runs_by_time ON runs(started);
CREATE INDEX sources_by_path ON sources(path);
)sql";

// The claims of the resend guard, made where missing at every open (a history of an earlier
// program gets them too; it ignores them). One row per guard key (its kind and value: today the
// kind 1, the first 128 bits of the digest of the message's bytes) under a unique key, taken by an
// insert that does nothing when the key is claimed, before the message is named, so that two runs
// sharing the history never both name it. A claim is no delivery. It belongs to a run and to the
// claimed table of that run (seq): once the run's claimant row says that table's rows are
// committed (committed), the claim says written, and other runs trust it as a delivery. When the
// run's source ends and its rows move into messages, which then say so for every run, its claims
// go. A run that stopped leaves its claimant row and its claims; once its lease (seconds, the
// history's own clock) has run out, or at once for the next run of the same host and source folder
// (its holder), which holds the folder's lock, another run takes them over.
//
// durable_rows holds the first run of a program that records a row only after its file is durable.
// A row of an earlier run is trusted by the resend guard only when that run reached its end: an
// earlier program committed a group's rows before the flush of its names, so a run of it that a
// power cut stopped may have left rows of files that are not there.
inline constexpr char kCreateClaims[] = R"sql(
CREATE TABLE IF NOT EXISTS claims (
  kind INTEGER NOT NULL,
  key BLOB NOT NULL,
  run_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (kind, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS claimants (
  run_id INTEGER PRIMARY KEY,
  holder TEXT NOT NULL,
  committed INTEGER NOT NULL DEFAULT 0,
  lease_until INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS durable_rows (
  since_run INTEGER NOT NULL
);
)sql";

}  // namespace finvsort::history
