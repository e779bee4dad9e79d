/*
 * Walks the store's records together with the dropped ones, and writes the new places found for
 * their files. The reading side turns rows of three differently built queries into KnownRecords
 * through one column order, page by page. The callers decide from those which files moved and hand
 * back Relinks, which are then written in batches or, for a dry run, only counted. Because files
 * are looked at between the reading and the writing, each write checks that the row still has the
 * path it was read with.
 */
#include "records_command/relink.h"

#include <fmt/format.h>

#include "store/connection.h"
#include "store/fingerprint_tables.h"
#include "store/record_queries.h"
#include "store/sqlite_statement.h"

namespace varnelo::records_command {

namespace {

using store::FingerprintState;
using store::StoreError;
using store::sqlite::Query;

// Also the sign of the end: a page with fewer rows than this is the last one.
constexpr std::int64_t kPageSize = 1000;
// Relinks written per transaction: the service's writes wait for one at most.
constexpr std::size_t kWriteBatch = 500;

// Text columns read as text whatever an older program stored in them.
const std::string kRecordsPage =
    "SELECT r.id, CAST(r.url AS TEXT), CAST(r.url_md5 AS TEXT), CAST(r.filename AS TEXT),"
    " CAST(r.filepath AS TEXT), CAST(r.created_at AS TEXT), f.size, f.mtime_ns, f.hash, f.state"
    " FROM download_records r LEFT JOIN file_fingerprints f"
    " ON f.record_id = r.id AND f.filepath = CAST(r.filepath AS TEXT) WHERE r.id > ?1 ORDER BY r.id LIMIT ?2";
// For a store without the fingerprint tables. The four NULLs stand in columns 6 to 9, so that
// knownAt reads these rows by the same positions and finds no fingerprint.
const std::string kPlainRecordsPage =
    fmt::format("SELECT {}, NULL, NULL, NULL, NULL FROM download_records WHERE id > ?1 ORDER BY id LIMIT ?2",
                store::kRecordColumns);
constexpr std::string_view kDroppedPage =
    "SELECT record_id, url, url_md5, filename, filepath, created_at, size, mtime_ns, hash, state"
    " FROM dropped_records WHERE record_id > ?1 ORDER BY record_id LIMIT ?2";

// The old path in the condition is the guard: a record given another path since it was read
// matches no row and is left alone. The cast is the one the page query reads with, so both sides
// compare as text.
constexpr std::string_view kMove =
    "UPDATE download_records SET filename = ?3, filepath = ?4 WHERE id = ?1 AND CAST(filepath AS TEXT) = ?2";
constexpr std::string_view kUrlTaken = "SELECT 1 FROM download_records WHERE url_md5 = ?1 LIMIT 1";
constexpr std::string_view kIdTaken = "SELECT 1 FROM download_records WHERE id = ?1";
constexpr std::string_view kRestoreWithId =
    "INSERT INTO download_records(id, url, url_md5, filename, filepath, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
// Matches the path as well as the id, so a record dropped again with another path keeps its row.
constexpr std::string_view kForgetDropped = "DELETE FROM dropped_records WHERE record_id = ?1 AND filepath = ?2";
constexpr std::string_view kForgetFingerprint = "DELETE FROM file_fingerprints WHERE record_id = ?1";

// Reads a row of any of the three page queries: the record from the first columns, the fingerprint
// from columns 6 to 9. A null state in column 9 means that no fingerprint was kept for this path.
KnownRecord knownAt(const Query& query, bool dropped) {
    KnownRecord known{store::recordAt(query), dropped, std::nullopt};
    if (!query.isNull(9)) {
        known.fingerprint =
            StoredFingerprint{static_cast<std::uint64_t>(query.integer(6)), query.integer(7),
                              fingerprint::digestFrom(query.blob(8)), static_cast<FingerprintState>(query.integer(9))};
    }
    return known;
}

// Whether `sql`, with its one parameter bound, gives a row. next() is false for a failed query
// too, so unlessFailed has to tell that apart from an empty answer.
Result<bool, StoreError> exists(store::Connection& connection, std::string_view sql, auto bindValue) {
    return connection.withQuery(sql, [&](Query& query) -> Result<bool, StoreError> {
        query.bind(1, bindValue);
        const bool found = query.next();
        return query.unlessFailed(found);
    });
}

// Writes one relink and adds to exactly one counter of `outcome` when it succeeds. It must run
// inside a write transaction: a dropped record is deleted before it is inserted again, and only a
// rollback brings it back if a later step fails.
Result<void, StoreError> runRelink(store::Connection& connection, const Relink& relink, bool withFingerprints,
                                   RelinkOutcome& outcome) {
    const DownloadRecord& record = relink.known.record;
    const auto id = static_cast<std::int64_t>(record.ID);
    if (!relink.known.dropped) {
        auto moved = connection.withQuery(kMove, [&](Query& query) {
            return query.bind(1, id).bind(2, record.Filepath).bind(3, relink.newName).bind(4, relink.newPath).run();
        });
        if (!moved) return moved;
        // The count is that of the latest write on the connection, so it is read before any other
        // statement writes.
        if (sqlite3_changes(connection.handle()) == 0) {
            ++outcome.changedMeanwhile;
            return {};
        }
        ++outcome.updated;
        // Without the tables, the fingerprint statements below would fail and undo the batch.
        if (!withFingerprints) return {};
    } else {
        // Deleting comes first because it doubles as the check that the dropped record is still
        // there as it was read. The deletion stands even when the URL turns out to be taken: the
        // newer record then replaces the dropped one for good.
        auto forgotten = connection.withQuery(
            kForgetDropped, [&](Query& query) { return query.bind(1, id).bind(2, record.Filepath).run(); });
        if (!forgotten) return forgotten;
        // Dropped again or restored by another run since it was read.
        if (sqlite3_changes(connection.handle()) == 0) {
            ++outcome.changedMeanwhile;
            return {};
        }
        auto urlTaken = exists(connection, kUrlTaken, std::string_view(record.UrlMD5));
        if (!urlTaken) return urlTaken.error();
        if (*urlTaken) {
            ++outcome.keptNewer;
            return {};
        }
        auto idTaken = exists(connection, kIdTaken, id);
        if (!idTaken) return idTaken.error();
        DownloadRecord restored = record;
        restored.Filename = relink.newName;
        restored.Filepath = relink.newPath;
        // Under its old id where it is free, so that the history and the
        // panel know it again; ids are never reused, so it nearly always is.
        auto inserted = *idTaken ? store::insertRecord(connection, restored)
                                 : connection.withQuery(kRestoreWithId, [&](Query& query) {
                                       return query.bind(1, id)
                                           .bind(2, restored.Url)
                                           .bind(3, restored.UrlMD5)
                                           .bind(4, restored.Filename)
                                           .bind(5, restored.Filepath)
                                           .bind(6, restored.CreatedAt)
                                           .run();
                                   });
        if (!inserted) return inserted;
        ++outcome.restored;
        // Here `id` belongs to another record, whose fingerprint the steps below would delete.
        if (*idTaken) return {};  // its fingerprint is found again by the service's next sweep
    }
    // The old row goes first in every case, so a record without a new fingerprint doesn't keep one
    // taken at its former path.
    auto forgotten = connection.withQuery(kForgetFingerprint, [&](Query& query) { return query.bind(1, id).run(); });
    if (!forgotten) return forgotten;
    // A fingerprint just taken from the found file wins over the one read with the record, which
    // otherwise moves along to the new path.
    const auto& fingerprint = relink.found ? relink.found : relink.known.fingerprint;
    if (!fingerprint) return {};
    auto stored = fingerprint::storeFingerprint(connection, record.ID, relink.newPath, *fingerprint);
    if (!stored) return stored.error();
    return {};
}

}  // namespace

Result<bool> hasFingerprints(RecordsDatabase& database) {
    auto has = store::hasFingerprintTables(database.connection());
    if (!has) return database.failureOf(has.error());
    return *has;
}

Result<void> forEachKnownRecord(RecordsDatabase& database, bool withFingerprints,
                                const std::function<bool(const KnownRecord&)>& visit) {
    // Each query is paired with whether its rows are dropped records, since the rows themselves
    // don't say so.
    const auto pages = withFingerprints
                           ? std::vector<std::pair<std::string_view, bool>>{{kRecordsPage, false}, {kDroppedPage, true}}
                           : std::vector<std::pair<std::string_view, bool>>{{kPlainRecordsPage, false}};
    for (const auto& [sql, dropped] : pages) {
        std::int64_t after = 0;
        for (;;) {
            auto read = database.connection().withQuery(sql, [&](Query& query) {
                std::vector<KnownRecord> page;
                query.bind(1, after).bind(2, kPageSize);
                while (query.next()) page.push_back(knownAt(query, dropped));
                return query.unlessFailed(std::move(page));
            });
            if (!read) return database.failureOf(read.error());
            for (const auto& known : *read) {
                // Ends the whole walk, so the dropped records are not reached either.
                if (!visit(known)) return {};
            }
            // With 2500 records the pages hold 1000, 1000 and 500, and the third ends the loop;
            // with exactly 2000 a third, empty page does. Leaving here also keeps back() from
            // being called on an empty page.
            if (read->size() < static_cast<std::size_t>(kPageSize)) break;
            after = static_cast<std::int64_t>(read->back().record.ID);
        }
    }
    return {};
}

// With 1200 relinks the transactions cover 0 to 499, 500 to 999 and 1000 to 1199. When one fails,
// the batches before it stay committed and the error is returned in place of the counts.
Result<RelinkOutcome> applyRelinks(RecordsDatabase& database, const std::vector<Relink>& relinks,
                                   bool withFingerprints) {
    RelinkOutcome outcome;
    for (std::size_t start = 0; start < relinks.size(); start += kWriteBatch) {
        const std::size_t end = std::min(relinks.size(), start + kWriteBatch);
        // Counted apart and added only after the commit, so that a batch rolled back is never
        // counted.
        RelinkOutcome batch;
        // The writer goes unused: the statements run on the same connection and so belong to its
        // transaction.
        const auto written = database.write([&](RecordsWriter&) -> Result<void> {
            batch = {};
            for (std::size_t i = start; i < end; ++i) {
                if (auto done = runRelink(database.connection(), relinks[i], withFingerprints, batch); !done) {
                    return database.failureOf(done.error());
                }
            }
            return {};
        });
        if (!written) return written.error();
        outcome.updated += batch.updated;
        outcome.restored += batch.restored;
        outcome.keptNewer += batch.keptNewer;
        outcome.changedMeanwhile += batch.changedMeanwhile;
    }
    return outcome;
}

// Each present record counts as updated without a look at the store, so changedMeanwhile stays 0;
// only dropped records need a query, for their URL.
Result<RelinkOutcome> foreseeRelinks(RecordsDatabase& database, const std::vector<Relink>& relinks) {
    RelinkOutcome outcome;
    for (const auto& relink : relinks) {
        if (!relink.known.dropped) {
            ++outcome.updated;
            continue;
        }
        auto urlTaken = exists(database.connection(), kUrlTaken, std::string_view(relink.known.record.UrlMD5));
        if (!urlTaken) return database.failureOf(urlTaken.error());
        ++(*urlTaken ? outcome.keptNewer : outcome.restored);
    }
    return outcome;
}

}  // namespace varnelo::records_command
