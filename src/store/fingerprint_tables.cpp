/*
 * Keeps fingerprints and dropped records in side tables, and moves a record out of
 * `download_records` while saving a copy. The functions that may meet a store without these tables
 * ask hasFingerprintTables first; noteHashed does not, and needs them present.
 * ensureFingerprintTables opens a transaction of its own, whereas noteHashed and dropRecord open
 * none and rely on the caller's. Apart from the schema batch, the SQL goes through the
 * connection's statement cache, so its texts must outlive the connection.
 */
#include "store/fingerprint_tables.h"

#include "store/connection.h"
#include "store/sqlite_statement.h"
#include "store/transaction.h"

namespace varnelo::store {

namespace {

using sqlite::Query;

// IF NOT EXISTS on each statement lets the batch complete a file that holds only some of the
// tables, without touching the rows already there.
constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS file_fingerprints(record_id INTEGER PRIMARY KEY, filepath TEXT NOT NULL,"
    " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, hash BLOB, state INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS file_fingerprints_content ON file_fingerprints(size, hash);"
    "CREATE INDEX IF NOT EXISTS file_fingerprints_state ON file_fingerprints(state, record_id);"
    "CREATE TABLE IF NOT EXISTS dropped_records(record_id INTEGER PRIMARY KEY, url TEXT, url_md5 TEXT,"
    " filename TEXT, filepath TEXT, created_at TEXT, dropped_at TEXT NOT NULL, size INTEGER, mtime_ns INTEGER,"
    " hash BLOB, state INTEGER);"
    "CREATE INDEX IF NOT EXISTS dropped_records_url_md5 ON dropped_records(url_md5);"
    "CREATE INDEX IF NOT EXISTS dropped_records_size ON dropped_records(size);"
    "CREATE TABLE IF NOT EXISTS fingerprint_meta(key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;";

constexpr std::string_view kHasTables =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
    " AND name IN ('file_fingerprints', 'dropped_records', 'fingerprint_meta')";

// The older record of the same URL goes: a URL has one dropped record, its latest.
constexpr std::string_view kForgetOlder =
    "DELETE FROM dropped_records WHERE url_md5 = (SELECT url_md5 FROM download_records WHERE id = ?1)";

// The fingerprint is kept only if it was taken of the file at the record's path.
constexpr std::string_view kKeep =
    "INSERT OR REPLACE INTO dropped_records(record_id, url, url_md5, filename, filepath, created_at, dropped_at,"
    " size, mtime_ns, hash, state)"
    " SELECT r.id, CAST(r.url AS TEXT), CAST(r.url_md5 AS TEXT), CAST(r.filename AS TEXT),"
    " CAST(r.filepath AS TEXT), CAST(r.created_at AS TEXT), ?2, f.size, f.mtime_ns, f.hash, f.state"
    " FROM download_records r LEFT JOIN file_fingerprints f"
    " ON f.record_id = r.id AND f.filepath = CAST(r.filepath AS TEXT) WHERE r.id = ?1";

constexpr std::string_view kForgetFingerprint = "DELETE FROM file_fingerprints WHERE record_id = ?1";
constexpr std::string_view kRemove = "DELETE FROM download_records WHERE id = ?1";

// A statement that matches no row still succeeds, so an unknown id is not reported as an error.
Result<void, StoreError> runWithId(Connection& connection, std::string_view sql, std::uint64_t id) {
    return connection.withQuery(sql, [&](Query& query) { return query.bind(1, static_cast<std::int64_t>(id)).run(); });
}

}  // namespace

Result<bool, StoreError> hasFingerprintTables(Connection& connection) {
    return connection.withQuery(kHasTables, [](Query& query) -> Result<bool, StoreError> {
        // Only the full set counts: a file with two of the three tables gives 2 and so false. A
        // failed step also gives false here, which unlessFailed then replaces with the error.
        const bool all = query.next() && query.integer(0) == 3;
        return query.unlessFailed(all);
    });
}

Result<void, StoreError> ensureFingerprintTables(Connection& connection) {
    auto present = hasFingerprintTables(connection);
    if (!present) return present.error();
    // Returning here spares a file that already has the tables the write lock taken below.
    if (*present) return {};
    // The check above ran outside this transaction, so another connection may have created the
    // tables since. IF NOT EXISTS and INSERT OR IGNORE make the repeated work harmless.
    auto transaction = Transaction::begin(connection, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    if (auto created = sqlite::execute(connection.handle(), kCreate); !created) return created;
    // OR IGNORE keeps a layout version that is already noted.
    auto noted =
        connection.withQuery("INSERT OR IGNORE INTO fingerprint_meta(key, value) VALUES('layout', ?1)",
                             [](Query& query) { return query.bind(1, std::int64_t{kFingerprintLayoutVersion}).run(); });
    if (!noted) return noted;
    return transaction->commit();
}

// The first call inserts 1 and later ones add to it, so three calls leave 3. The upsert relies on
// `key` being the primary key.
Result<void, StoreError> noteHashed(Connection& connection) {
    return connection.withQuery(
        "INSERT INTO fingerprint_meta(key, value) VALUES('hashed', 1)"
        " ON CONFLICT(key) DO UPDATE SET value = value + 1",
        [](Query& query) { return query.run(); });
}

Result<std::int64_t, StoreError> hashedCount(Connection& connection) {
    auto present = hasFingerprintTables(connection);
    if (!present) return present.error();
    if (!*present) return std::int64_t{0};
    return connection.withQuery("SELECT value FROM fingerprint_meta WHERE key = 'hashed'",
                                [](Query& rows) -> Result<std::int64_t, StoreError> {
                                    // No row means nothing was counted yet, hence 0.
                                    const std::int64_t count = rows.next() ? rows.integer(0) : 0;
                                    return rows.unlessFailed(count);
                                });
}

Result<void, StoreError> dropRecord(Connection& connection, std::uint64_t id, std::string_view droppedAt) {
    auto keeping = hasFingerprintTables(connection);
    if (!keeping) return keeping.error();
    if (*keeping) {
        // This must come before the insert: dropped_records is keyed by record id, so when record
        // 9 has the URL of dropped record 4, INSERT OR REPLACE alone would leave both rows.
        if (auto forgotten = runWithId(connection, kForgetOlder, id); !forgotten) return forgotten;
        // The left join keeps a record whose fingerprint is absent or stale too, with NULL in the
        // fingerprint columns.
        auto kept = connection.withQuery(
            kKeep, [&](Query& query) { return query.bind(1, static_cast<std::int64_t>(id)).bind(2, droppedAt).run(); });
        if (!kept) return kept;
        // The fingerprint may go only now that the statement above has copied it.
        if (auto forgotten = runWithId(connection, kForgetFingerprint, id); !forgotten) return forgotten;
    }
    // Last, because the statements above read the record from `download_records`. Without the side
    // tables this delete is all that happens.
    return runWithId(connection, kRemove, id);
}

}  // namespace varnelo::store
