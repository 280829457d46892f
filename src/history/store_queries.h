// The questions the history's store asks SQLite, one prepared statement each (store_sqlite.cc).
#pragma once

namespace finvsort::history {

enum Query : int {
  kInsertRun,
  kAddReportPart,
  kEndRun,
  kDropReportParts,
  kReleaseIdentity,
  kUpsertSource,
  kSetSourceOutcome,
  kHasMessage,
  kFindWritten,
  kFindPending,
  kAppendPending,
  kMovePending,
  kResolveRepeats,
  kDropPending,
  kExport,
  kClaimKey,
  kLookClaim,
  kTakeOverClaim,
  kReleaseClaim,
  kReleaseClaims,
  kEnterClaimant,
  kRenewClaimant,
  kLeaveClaimant,
  kNoteRowOrder,
  kAdoptClaims,
  kDropStoppedClaimants,
  kFindWrittenPending,
  kDropReportPart,
  kSetReportLost,
  kFindLeftSource,
  // Not a query but their count: it sizes the arrays and ends the loop in Store::Open, so it stays
  // last.
  kQueryCount
};

inline constexpr const char* kQueries[kQueryCount] = {
    "INSERT INTO runs (started, host, account, parameter_file, version) VALUES (?1, ?2, ?3, ?4, "
    "?5)",
    "INSERT INTO report_parts (run_id, part, text) VALUES (?1, ?2, ?3)",
    // The parts are joined in their order: the subquery hands them to group_concat sorted.
    "UPDATE runs SET ended = ?2, result = ?3, report_lost = ?4, report = (SELECT "
    "coalesce(group_concat(text, ''), '') FROM (SELECT text FROM report_parts WHERE run_id = ?1 "
    "ORDER BY part)) WHERE id = ?1",
    "DELETE FROM report_parts WHERE run_id = ?1",
    // A new handling of a file: a row of an earlier handling that had its identity (the file
    // before it on the same inode, with its size and time) keeps its record and lets it go.
    "UPDATE sources SET identity = NULL WHERE identity = ?1 AND id <> ?2",
    "INSERT INTO sources (run_id, identity, path, size, outcome, recorded) VALUES (?1, ?2, ?3, "
    "?4, 'handling', ?5) ON CONFLICT (identity) DO UPDATE SET run_id = excluded.run_id, path = "
    "excluded.path, size = excluded.size, outcome = excluded.outcome, fault_code = NULL, "
    "recorded = excluded.recorded RETURNING id",
    "UPDATE sources SET outcome = ?2, fault_code = ?3, archive_path = coalesce(?4, "
    "archive_path), sha256 = coalesce(?5, sha256), recorded = ?6 WHERE id = ?1",
    "SELECT 1 FROM messages WHERE source_id = ?1 AND position = ?2 UNION ALL SELECT 1 FROM "
    "pending_messages WHERE source_id = ?1 AND position = ?2",
    // A row trusted as a delivery: one recorded after its file was durable (every row of a run
    // since durable_rows began), or one of a run that reached its end, whose flushes all came.
    "SELECT id, path, recorded FROM messages WHERE sha256 = ?1 AND outcome IN ('written', "
    "'already_written') AND NOT (source_id = ?2 AND position = ?3) AND (run_id >= "
    "coalesce((SELECT since_run FROM durable_rows), 0) OR EXISTS (SELECT 1 FROM runs r WHERE r.id "
    "= messages.run_id AND r.ended IS NOT NULL)) ORDER BY id LIMIT 1",
    "SELECT path, recorded FROM pending_messages WHERE rowid = ?1 AND source_id = ?2 AND "
    "position = ?3 AND sha256 = ?4",
    "INSERT INTO pending_messages (run_id, source_id, position, length, kind, path, sha256, "
    "outcome, repeats, seller, invoice_number, invoice_date, total, recorded) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
    // A message's row, once there, stays as it is: a later row of the same message of the same
    // handling (named again after a power cut took the journal's confirmation of it) is dropped.
    // (WHERE true: the ON that follows is the upsert's, not a join's.)
    "INSERT INTO messages (run_id, source_id, position, length, kind, path, sha256, outcome, "
    "repeats, seller, invoice_number, invoice_date, total, recorded) SELECT run_id, source_id, "
    "position, length, kind, path, sha256, outcome, repeats, seller, invoice_number, "
    "invoice_date, total, recorded FROM pending_messages WHERE true ORDER BY rowid ON CONFLICT "
    "(source_id, position) DO NOTHING",
    // A moved row that repeats a message of its own source that was pending too names it by
    // position (repeats = -1 - position): now it has its id.
    "UPDATE messages SET repeats = (SELECT e.id FROM messages e WHERE e.source_id = "
    "messages.source_id AND e.position = -1 - messages.repeats) WHERE id IN (SELECT m.id FROM "
    "pending_messages p JOIN messages m ON m.source_id = p.source_id AND m.position = "
    "p.position WHERE p.repeats < 0) AND repeats < 0",
    "DELETE FROM pending_messages",
    "SELECT m.recorded, m.run_id, s.path, m.position, m.length, m.kind, m.path, m.sha256, "
    "m.outcome, e.path, m.seller, m.invoice_number, m.invoice_date, m.total FROM messages m JOIN "
    "sources s ON s.id = m.source_id LEFT JOIN messages e ON e.id = m.repeats WHERE (?1 IS NULL "
    "OR substr(m.recorded, 1, 10) >= ?1) AND (?2 IS NULL OR substr(m.recorded, 1, 10) <= ?2) AND "
    "(?3 IS NULL OR m.run_id = ?3) ORDER BY m.recorded DESC, m.id DESC",
    // Claims: their claimants' leases run in the history's own time, seconds since 1970.
    "INSERT INTO claims (kind, key, run_id, seq) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (kind, key) "
    "DO NOTHING",
    // A claim whose claimant is gone, whose lease ran out, or that is another run's of the
    // claimant's own holder (which holds that folder's lock now) is a stopped run's.
    "SELECT c.run_id, c.seq <= coalesce(r.committed, 0), r.run_id IS NULL OR r.lease_until < "
    "unixepoch() OR (r.holder = ?3 AND c.run_id <> ?4), c.seq FROM claims c LEFT JOIN claimants "
    "r ON r.run_id = c.run_id WHERE c.kind = ?1 AND c.key = ?2",
    "UPDATE claims SET run_id = ?3, seq = ?4 WHERE kind = ?1 AND key = ?2 AND run_id = ?5 "
    "RETURNING 1",
    "DELETE FROM claims WHERE kind = ?1 AND key = ?2 AND run_id = ?3",
    "DELETE FROM claims WHERE run_id = ?1",
    "INSERT OR REPLACE INTO claimants (run_id, holder, committed, lease_until) VALUES (?1, ?2, 0, "
    "unixepoch() + ?3)",
    "UPDATE claimants SET committed = max(committed, ?2), lease_until = unixepoch() + ?3 WHERE "
    "run_id = ?1",
    "DELETE FROM claimants WHERE run_id = ?1",
    "INSERT INTO durable_rows (since_run) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM durable_rows)",
    // A run holds its source folder's lock: the claims of an earlier run of the same holder are
    // a stopped run's, and become this run's.
    "UPDATE claims SET run_id = ?1, seq = ?3 WHERE run_id IN (SELECT run_id FROM claimants WHERE "
    "holder = ?2 AND run_id <> ?1)",
    "DELETE FROM claimants WHERE holder = ?2 AND run_id <> ?1",
    // Another run's written message whose rows still wait for its source's end.
    "SELECT path, recorded FROM pending_messages WHERE sha256 = ?1 AND outcome IN ('written', "
    "'already_written') LIMIT 1",
    "DELETE FROM report_parts WHERE run_id = ?1 AND part = ?2",
    "UPDATE runs SET report_lost = ?2 WHERE id = ?1",
    // The row that holds a left file's identity, when it tells what this handling would record.
    "SELECT 1 FROM sources WHERE identity = ?1 AND path = ?2 AND outcome = ?3 AND fault_code IS "
    "?4 AND sha256 IS ?5",
};

}  // namespace finvsort::history
