/*
 * Keeps file_fingerprints in step with download_records and reads it back for the code that hashes
 * files. A sweep deletes the rows of removed records, then pages through the records by id, stats
 * files and writes rows without a hash. pendingFiles hands out those still to be hashed, rowOf
 * turns a hashing outcome into a row, and storeFingerprint writes it through the same guarded
 * insert the sweep uses. No state is held between calls: progress lives in the table's state
 * column, and the connection is the caller's.
 */
#include "fingerprint/fingerprint_rows.h"

#include <thread>

#include "store/connection.h"
#include "store/transaction.h"

namespace varnelo::fingerprint {

namespace {

using store::Connection;
using store::FingerprintState;
using store::StoreError;
using store::Transaction;
using store::sqlite::Query;

// The check of id and path sits in the same statement as the insert, so no other writer can come
// between them. When the record is gone or has another path, the SELECT gives no row and the
// statement succeeds without changing anything.
constexpr std::string_view kStore =
    "INSERT OR REPLACE INTO file_fingerprints(record_id, filepath, size, mtime_ns, hash, state)"
    " SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS"
    " (SELECT 1 FROM download_records WHERE id = ?1 AND CAST(filepath AS TEXT) = ?2)";

constexpr std::string_view kForgetRemoved =
    "DELETE FROM file_fingerprints WHERE NOT EXISTS"
    " (SELECT 1 FROM download_records r WHERE r.id = file_fingerprints.record_id)";

// The left join keeps records that have no fingerprint, and the IS NOT NULL test makes the third
// column 0 for them. Paging by id instead of by offset means rows added or removed between pages
// cannot shift the next one.
constexpr std::string_view kPage =
    "SELECT r.id, CAST(r.filepath AS TEXT), f.filepath IS NOT NULL AND f.filepath = CAST(r.filepath AS TEXT),"
    " f.size, f.mtime_ns, f.state FROM download_records r LEFT JOIN file_fingerprints f ON f.record_id = r.id"
    " WHERE r.id > ?1 ORDER BY r.id LIMIT ?2";

// The literal 0 is compared with the enum number storeFingerprint writes, so renumbering
// FingerprintState would change which rows are found here.
constexpr std::string_view kPending =
    "SELECT f.record_id, f.filepath FROM file_fingerprints f WHERE f.state = 0 AND f.record_id < ?1"
    " ORDER BY f.record_id DESC LIMIT ?2";

// With the path in the condition, a row taken of an earlier path looks the same as no row at all.
constexpr std::string_view kOne =
    "SELECT size, mtime_ns, hash, state FROM file_fingerprints WHERE record_id = ?1 AND filepath = ?2";

struct SweptRecord {
    std::uint64_t id = 0;
    std::string path;
    bool current = false;  // a row for the record's path
    // This and the two fields below come from the stored row and mean something only while current
    // is true.
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    FingerprintState state = FingerprintState::Pending;
};

// What a stat tells of the file, as the row to store before any hashing.
StoredFingerprint statRow(const std::string& path, std::uint64_t maxHashed) {
    const auto identity = platform::identityOf(path);
    // No identity and something other than a regular file are treated alike, with zeros in place
    // of a size and time.
    if (!identity || !identity->regular) return {0, 0, std::nullopt, FingerprintState::Unavailable};
    // A file of exactly maxHashed bytes is still hashed: with a limit of 100, size 100 is pending
    // and size 101 is size-only.
    return {identity->size, identity->mtimeNs, std::nullopt,
            identity->size > maxHashed ? FingerprintState::SizeOnly : FingerprintState::Pending};
}

}  // namespace

bool StoredFingerprint::matches(const FileFingerprint& found) const {
    // The state is tested before the size because an unavailable row holds size 0, which would
    // otherwise equal that of an empty file.
    if (state == FingerprintState::Unavailable || size != found.size) return false;
    // If just one side has a hash, the answer comes from the last line and is false.
    if (hash && found.hash) return *hash == *found.hash;
    // The size is all that is known of a file over the limit; a pending row
    // is not yet proof of anything.
    return state == FingerprintState::SizeOnly && !found.hash;
}

std::optional<StoredFingerprint> rowOf(const Result<FileFingerprint, FingerprintFailure>& outcome) {
    if (outcome) {
        return StoredFingerprint{outcome->size, outcome->mtimeNs, outcome->hash,
                                 outcome->hash ? FingerprintState::Hashed : FingerprintState::SizeOnly};
    }
    switch (outcome.error()) {
    case FingerprintFailure::Stopped:
    case FingerprintFailure::Changed: return std::nullopt;
    // Failures other than the two above end here, including one added to the enum later.
    default: return StoredFingerprint{0, 0, std::nullopt, FingerprintState::Unavailable};
    }
}

// A refusal by the guard in kStore comes back as false, not as an error, so callers can tell a
// moved record from a failing store.
Result<bool, StoreError> storeFingerprint(Connection& connection, std::uint64_t id, const std::string& path,
                                          const StoredFingerprint& fingerprint) {
    auto stored = connection.withQuery(kStore, [&](Query& query) {
        query.bind(1, static_cast<std::int64_t>(id))
            .bind(2, path)
            .bind(3, static_cast<std::int64_t>(fingerprint.size))
            .bind(4, fingerprint.mtimeNs)
            .bind(6, static_cast<std::int64_t>(fingerprint.state));
        if (fingerprint.hash) {
            query.bindBlob(5, *fingerprint.hash);
        } else {
            query.bindNull(5);
        }
        return query.run();
    });
    if (!stored) return stored.error();
    // sqlite3_changes speaks of the latest insert, update or delete on this connection, so it has
    // to be read before another one runs.
    return sqlite3_changes(connection.handle()) > 0;
}

Result<std::uint64_t, StoreError> sweepFingerprints(Connection& connection, const SweepOptions& options) {
    {
        // The block ends this transaction before the first file is looked at.
        auto transaction = Transaction::begin(connection, Transaction::Behaviour::Immediate);
        if (!transaction) return transaction.error();
        if (auto forgotten = connection.run(kForgetRemoved); !forgotten) return forgotten.error();
        if (auto committed = transaction->commit(); !committed) return committed.error();
    }
    std::uint64_t written = 0;
    std::int64_t after = 0;
    for (;;) {
        // Asked once per page, so a page already begun is finished and committed. The test for an
        // empty function comes first because calling one throws.
        if (options.stopped && options.stopped()) return written;
        std::vector<SweptRecord> page;
        auto read = connection.withQuery(kPage, [&](Query& query) {
            query.bind(1, after).bind(2, static_cast<std::int64_t>(options.pageRows));
            while (query.next()) {
                page.push_back({static_cast<std::uint64_t>(query.integer(0)), std::string(query.text(1)),
                                query.integer(2) != 0, static_cast<std::uint64_t>(query.integer(3)), query.integer(4),
                                static_cast<FingerprintState>(query.integer(5))});
            }
            return query.unlessFailed(true);
        });
        if (!read) return read.error();
        if (page.empty()) return written;
        // Moved on before the continue below; otherwise a page without changes would be read again
        // forever.
        after = static_cast<std::int64_t>(page.back().id);

        // The files are looked at with no transaction open.
        std::vector<std::pair<const SweptRecord*, StoredFingerprint>> changes;
        // The entries of changes point into page, so page must not grow or be reassigned until
        // they have been stored.
        for (const auto& record : page) {
            if (record.current && !options.verify) continue;
            StoredFingerprint now = statRow(record.path, options.maxHashed);
            if (record.current) {
                // Unchanged, or still as unavailable as it was: keep what is known.
                const bool same = now.state == FingerprintState::Unavailable
                                      ? record.state == FingerprintState::Unavailable
                                      : record.state != FingerprintState::Unavailable && now.size == record.size &&
                                            now.mtimeNs == record.mtimeNs;
                // Keeping the row keeps its hash. A stored size 500 and time 7 against a stat of
                // 500 and 7 is left alone; a time of 8 replaces the row with one without a hash.
                if (same) continue;
            }
            changes.emplace_back(&record, now);
        }
        if (changes.empty()) continue;
        // Taken before the lock is asked for, so the pause below also covers the time spent
        // waiting for it.
        const auto began = std::chrono::steady_clock::now();
        auto transaction = Transaction::begin(connection, Transaction::Behaviour::Immediate);
        if (!transaction) return transaction.error();
        for (const auto& [record, row] : changes) {
            auto stored = storeFingerprint(connection, record->id, record->path, row);
            if (!stored) return stored.error();
            // A record that was moved or removed since the page was read is not stored and not
            // counted.
            written += *stored ? 1 : 0;
        }
        if (auto committed = transaction->commit(); !committed) return committed.error();
        // As long as the lock was held again, so that a waiting writer gets it.
        std::this_thread::sleep_for(std::chrono::steady_clock::now() - began);
    }
}

Result<std::vector<PendingFile>, StoreError> pendingFiles(Connection& connection, std::size_t limit,
                                                          std::uint64_t below) {
    return connection.withQuery(kPending, [&](Query& query) -> Result<std::vector<PendingFile>, StoreError> {
        // A caller starts with the largest unsigned value, which a plain cast would turn into -1,
        // and no positive id is below that. It is capped at the largest signed value instead.
        const auto bound = below > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(below);
        query.bind(1, bound).bind(2, static_cast<std::int64_t>(limit));
        std::vector<PendingFile> files;
        while (query.next())
            files.push_back({static_cast<std::uint64_t>(query.integer(0)), std::string(query.text(1))});
        return query.unlessFailed(std::move(files));
    });
}

Result<std::optional<StoredFingerprint>, StoreError> fingerprintOf(Connection& connection, std::uint64_t id,
                                                                   const std::string& path) {
    return connection.withQuery(kOne, [&](Query& query) -> Result<std::optional<StoredFingerprint>, StoreError> {
        query.bind(1, static_cast<std::int64_t>(id)).bind(2, path);
        if (query.next()) {
            return std::optional<StoredFingerprint>(StoredFingerprint{static_cast<std::uint64_t>(query.integer(0)),
                                                                      query.integer(1), digestFrom(query.blob(2)),
                                                                      static_cast<FingerprintState>(query.integer(3))});
        }
        // An empty optional means there is no row for this id and path; a failed read is an error
        // instead.
        return query.unlessFailed(std::optional<StoredFingerprint>());
    });
}

}  // namespace varnelo::fingerprint
