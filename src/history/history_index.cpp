#include "history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "history/history_rows.h"
#include "record_match/url_host.h"
#include "store/connection.h"
#include "store/created_at.h"
#include "store/fingerprint_tables.h"
#include "store/schema.h"
#include "store/sqlite_statement.h"
#include "store/transaction.h"

// The history's index: its layout, its rows' upkeep, and the reconciling
// that brings it up to download_records at open and on each catch-up.

namespace varnelo::history {

namespace {

using Clock = std::chrono::steady_clock;

// The layout, dropped and made anew when history_meta names another version.
constexpr std::string_view kDropLayout =
    "DROP TABLE IF EXISTS history_text;"
    "DROP TABLE IF EXISTS history_entries;"
    "DROP TABLE IF EXISTS history_sites;"
    "DROP TABLE IF EXISTS history_meta;";
constexpr std::string_view kCreateLayout =
    "CREATE TABLE history_meta(key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
    // rank: the instant in milliseconds, or the smallest integer for a time
    // that cannot be read, so that one index gives the order with those last.
    // rsite: the host reversed, so that a site and its subdomains are one
    // range of the index. plain: url, filename and filepath are all ASCII,
    // where the trigram index's matches are exactly holdsText's.
    "CREATE TABLE history_entries(id INTEGER PRIMARY KEY, url TEXT NOT NULL, filename TEXT NOT NULL,"
    " filepath TEXT NOT NULL, created_at TEXT NOT NULL, rank INTEGER NOT NULL, day TEXT,"
    " rsite TEXT NOT NULL, plain INTEGER NOT NULL);"
    "CREATE INDEX history_entries_order ON history_entries(rank, id);"
    "CREATE INDEX history_entries_site ON history_entries(rsite, rank, id);"
    "CREATE TABLE history_sites(site TEXT PRIMARY KEY, count INTEGER NOT NULL) WITHOUT ROWID;"
    // The text index only names candidates, each confirmed by holdsText: it
    // keeps neither positions nor column sizes (a fifth of the size of a
    // full one), and is asked for every trigram of the text as a token.
    "CREATE VIRTUAL TABLE history_text USING fts5(url, filename, filepath, content='history_entries',"
    " content_rowid='id', tokenize='trigram', detail=none, columnsize=0);";

std::optional<std::int64_t> millisecondsOf(std::string_view createdAt) {
    const auto instant = store::parseCreatedAt(createdAt);
    if (!instant) return std::nullopt;
    return std::chrono::floor<std::chrono::milliseconds>(*instant).time_since_epoch().count();
}

StoredRecord storedRecordOf(const Rows& query) {
    return {query.integer(0),           std::string(query.text(1)), std::string(query.text(2)),
            std::string(query.text(3)), std::string(query.text(4)), std::string(query.text(5))};
}

Result<std::vector<std::int64_t>, StoreError> readIds(Connection& connection, std::string_view sql, std::int64_t first,
                                                      std::int64_t second) {
    return connection.withQuery(sql, [&](Rows& query) -> Result<std::vector<std::int64_t>, StoreError> {
        query.bind(1, first).bind(2, second);
        std::vector<std::int64_t> ids;
        while (query.next()) ids.push_back(query.integer(0));
        return query.unlessFailed(std::move(ids));
    });
}

Result<void, StoreError> ensureLayout(Connection& connection) {
    auto transaction = Transaction::begin(connection, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    auto version = store::sqlite::withQuery(connection.handle(), "SELECT value FROM history_meta WHERE key = 'layout'",
                                            [](Rows& query) -> Result<std::int64_t, StoreError> {
                                                std::int64_t value = 0;
                                                if (query.next()) value = query.integer(0);
                                                return query.unlessFailed(value);
                                            });
    // No such table is an old store, or one this program never opened.
    if (version && *version == History::kLayoutVersion) return transaction->commit();
    for (const auto sql : {kDropLayout, kCreateLayout}) {
        if (auto done = store::sqlite::execute(connection.handle(), sql); !done) return done;
    }
    auto marked = store::sqlite::withQuery(
        connection.handle(), "INSERT INTO history_meta(key, value) VALUES('layout', ?1)",
        [](Rows& query) { return query.bind(1, std::int64_t{History::kLayoutVersion}).run(); });
    if (!marked) return marked;
    return transaction->commit();
}

}  // namespace

Result<std::int64_t, StoreError> integerOf(Connection& connection, std::string_view sql, std::int64_t bound) {
    return connection.withQuery(sql, [&](Rows& query) -> Result<std::int64_t, StoreError> {
        if (sql.find('?') != std::string_view::npos) query.bind(1, bound);
        std::int64_t value = 0;
        if (query.next()) value = query.integer(0);
        return query.unlessFailed(value);
    });
}

Result<void, StoreError> SiteTally::write(Connection& connection) {
    for (const auto& [site, change] : changes_) {
        if (change == 0) continue;
        auto counted = connection.withQuery(
            "INSERT INTO history_sites(site, count) VALUES(?1, ?2)"
            " ON CONFLICT(site) DO UPDATE SET count = count + excluded.count",
            [&](Rows& query) { return query.bind(1, site).bind(2, change).run(); });
        if (!counted) return counted;
        if (change > 0) continue;
        auto emptied = connection.withQuery("DELETE FROM history_sites WHERE site = ?1 AND count <= 0",
                                            [&](Rows& query) { return query.bind(1, site).run(); });
        if (!emptied) return emptied;
    }
    changes_.clear();
    return {};
}

Result<void, StoreError> indexRecord(Connection& connection, const StoredRecord& record, SiteTally& sites) {
    const auto instant = millisecondsOf(record.createdAt);
    const std::string site = record_match::urlHost(record.url).value_or("");
    const bool plain = isAscii(record.url) && isAscii(record.filename) && isAscii(record.filepath);
    auto inserted = connection.withQuery(
        "INSERT INTO history_entries(id, url, filename, filepath, created_at, rank, day, rsite, plain)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        [&](Rows& query) {
            query.bind(1, record.id).bind(2, record.url).bind(3, record.filename).bind(4, record.filepath);
            query.bind(5, record.createdAt).bind(6, instant.value_or(kNoInstantRank));
            if (instant) query.bind(7, std::string_view(record.createdAt).substr(0, 10));
            return query.bind(8, reversed(site)).bind(9, std::int64_t{plain ? 1 : 0}).run();
        });
    if (!inserted) return inserted;
    auto text = connection.withQuery(
        "INSERT INTO history_text(rowid, url, filename, filepath) VALUES(?1, ?2, ?3, ?4)", [&](Rows& query) {
            return query.bind(1, record.id).bind(2, record.url).bind(3, record.filename).bind(4, record.filepath).run();
        });
    if (!text) return text;
    sites.add(site, 1);
    return {};
}

Result<void, StoreError> unindexRecord(Connection& connection, std::int64_t id, SiteTally& sites) {
    std::optional<StoredRecord> old;
    std::string site;
    auto read = connection.withQuery(
        "SELECT url, filename, filepath, rsite FROM history_entries WHERE id = ?1",
        [&](Rows& query) -> Result<void, StoreError> {
            query.bind(1, id);
            if (query.next()) {
                old = StoredRecord{
                    id, std::string(query.text(0)), "", std::string(query.text(1)), std::string(query.text(2)), ""};
                site = reversed(query.text(3));
            }
            return finished(query);
        });
    if (!read) return read;
    if (!old) return {};
    auto text = connection.withQuery(
        "INSERT INTO history_text(history_text, rowid, url, filename, filepath) VALUES('delete', ?1, ?2, ?3, ?4)",
        [&](Rows& query) {
            return query.bind(1, id).bind(2, old->url).bind(3, old->filename).bind(4, old->filepath).run();
        });
    if (!text) return text;
    auto removed = connection.withQuery("DELETE FROM history_entries WHERE id = ?1",
                                        [&](Rows& query) { return query.bind(1, id).run(); });
    if (!removed) return removed;
    sites.add(site, -1);
    return {};
}

Result<std::vector<StoredRecord>, StoreError> readRecords(Connection& connection, std::string_view sql,
                                                          std::int64_t first, std::int64_t second) {
    return connection.withQuery(sql, [&](Rows& query) -> Result<std::vector<StoredRecord>, StoreError> {
        query.bind(1, first).bind(2, second);
        std::vector<StoredRecord> records;
        while (query.next()) records.push_back(storedRecordOf(query));
        return query.unlessFailed(std::move(records));
    });
}

History::History(std::unique_ptr<Connection> main, std::unique_ptr<Connection> lookups,
                 std::unique_ptr<Connection> counts, HistoryOptions options)
    : options_(std::move(options)), main_(std::move(main)), lookups_(std::move(lookups)), counts_(std::move(counts)) {}

History::~History() = default;

Result<std::unique_ptr<History>, StoreError> History::open(const std::string& path, HistoryOptions options) {
    auto main = Connection::open(path, options.busyTimeout);
    if (!main) return main.error();
    auto lookups = Connection::open(path, options.busyTimeout);
    if (!lookups) return lookups.error();
    auto counts = Connection::open(path, options.busyTimeout);
    if (!counts) return counts.error();
    if (auto migrated = store::migrateSchema(**main); !migrated) return migrated.error();
    for (Connection* searching : {main->get(), counts->get()}) {
        if (sqlite3_create_function_v2(searching->handle(), "history_holds", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       nullptr, holdsFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return store::sqlite::lastError(searching->handle());
        }
    }
    // The index's pages stay in memory from one batch and query to the next.
    if (auto cached = store::sqlite::execute((*main)->handle(), "PRAGMA cache_size=-65536"); !cached) {
        return cached.error();
    }
    if (auto laid = ensureLayout(**main); !laid) return laid.error();
    std::unique_ptr<History> history(
        new History(std::move(*main), std::move(*lookups), std::move(*counts), std::move(options)));
    {
        std::lock_guard lock(history->mutex_);
        auto version = integerOf(*history->main_, "PRAGMA data_version");
        if (!version) return version.error();
        history->dataVersion_ = *version;
        auto indexed = integerOf(*history->main_, "SELECT count(*) FROM history_entries");
        if (!indexed) return indexed.error();
        history->indexed_ = *indexed;
    }
    std::lock_guard reconciling(history->reconcileMutex_);
    if (auto reconciled = history->reconcile(true); !reconciled) return reconciled.error();
    return history;
}

void History::releaseMemory() {
    {
        std::lock_guard lock(mutex_);
        sqlite3_db_release_memory(main_->handle());
    }
    {
        std::lock_guard lock(lookupMutex_);
        sqlite3_db_release_memory(lookups_->handle());
    }
    std::lock_guard lock(countMutex_);
    sqlite3_db_release_memory(counts_->handle());
}

Result<CatchUp, StoreError> History::catchUp() {
    std::unique_lock reconciling(reconcileMutex_, std::defer_lock);
    if (!reconciling.try_lock()) {
        // Another thread's comparison of the whole store is not waited for
        // (at a million records it takes most of a second): the records it
        // had to add are in the index already, and what the comparison finds
        // is told as any change is. Another thread's adding is.
        if (comparing_.load()) return CatchUp{};
        reconciling.lock();
    }
    {
        std::lock_guard lock(mutex_);
        auto version = integerOf(*main_, "PRAGMA data_version");
        if (!version) return version.error();
        const auto now = options_.clock();
        const bool owed = (wholeOwed_ && now >= wholeDueAt_) || (hashedOwed_ && now >= hashedToldAt_ + kHashedPause);
        if (*version == dataVersion_ && !owed) return CatchUp{};
        // Taken before the work: a write during it changes the version again.
        dataVersion_ = *version;
    }
    auto done = reconcile(false);
    if (!done) return done;
    // Files newly fingerprinted change what the pages mark as duplicate.
    const auto hashed = [&] {
        std::lock_guard lock(mutex_);
        return store::hashedCount(*main_);
    }();
    if (!hashed) return hashed.error();
    const auto now = options_.clock();
    const bool hashedMoved = *hashed != hashedCount_;
    if (done->any() || (hashedMoved && now >= hashedToldAt_ + kHashedPause)) {
        ++changes_;
        if (hashedMoved) hashedToldAt_ = now;
        hashedCount_ = *hashed;
    }
    hashedOwed_ = *hashed != hashedCount_;
    return done;
}

namespace {

// Between reconcile's batches, room for a writer that waits for the lock: a
// pause as long as the batch before held it, up to pauseBetweenBatches (the
// naps of a busy wait grow with the wait), then the next batch's turn.
class BatchTurns {
public:
    BatchTurns(std::mutex& mutex, std::chrono::microseconds longestPause)
        : mutex_(mutex), longestPause_(longestPause) {}

    std::unique_lock<std::mutex> next() {
        if (started_) {
            const auto held = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *started_);
            std::this_thread::sleep_for(std::min(held, longestPause_));
        }
        std::unique_lock lock(mutex_);
        started_ = Clock::now();
        return lock;
    }

private:
    std::mutex& mutex_;
    std::chrono::microseconds longestPause_;
    std::optional<Clock::time_point> started_;
};

// What reconcile's steps work on: the main connection and the count of
// history_entries, both guarded by `mutex`, taken a batch at a time.
struct Reconciling {
    Connection& connection;
    std::mutex& mutex;
    std::int64_t& indexed;
    std::size_t batchRows;
    BatchTurns turns;
};

// New records first, in id order from the last one the index holds, a batch
// to a transaction; how many were added.
Result<std::int64_t, StoreError> indexNewRecords(Reconciling& index) {
    std::int64_t added = 0;
    for (;;) {
        const auto lock = index.turns.next();
        auto transaction = Transaction::begin(index.connection, Transaction::Behaviour::Immediate);
        if (!transaction) return transaction.error();
        SiteTally sites;
        auto last = integerOf(index.connection, "SELECT coalesce(max(id), 0) FROM history_entries");
        if (!last) return last.error();
        auto records = readRecords(index.connection,
                                   "SELECT " VARNELO_RECORD_COLUMNS
                                   " FROM download_records r WHERE r.id > ?1 ORDER BY r.id LIMIT ?2",
                                   *last, static_cast<std::int64_t>(index.batchRows));
        if (!records) return records.error();
        for (const auto& record : *records) {
            if (auto indexed = indexRecord(index.connection, record, sites); !indexed) return indexed.error();
        }
        if (auto counted = sites.write(index.connection); !counted) return counted.error();
        if (auto committed = transaction->commit(); !committed) return committed.error();
        added += static_cast<std::int64_t>(records->size());
        index.indexed += static_cast<std::int64_t>(records->size());
        if (records->size() < index.batchRows) break;
    }
    return added;
}

// The counts the sweep is planned on, read in one turn.
struct Extent {
    std::int64_t stored = 0;   // rows of download_records
    std::int64_t indexed = 0;  // rows of history_entries
    std::int64_t highest = 0;  // the largest id of either
};

Result<Extent, StoreError> extentOf(Reconciling& index) {
    const auto lock = index.turns.next();
    auto counted = integerOf(index.connection, "SELECT count(*) FROM download_records");
    if (!counted) return counted.error();
    auto last = integerOf(index.connection,
                          "SELECT max(coalesce((SELECT max(id) FROM download_records), 0),"
                          " coalesce((SELECT max(id) FROM history_entries), 0))");
    if (!last) return last.error();
    return Extent{*counted, index.indexed, *last};
}

// Where the index and the store disagree over ids `from` to `to`.
struct Differences {
    std::vector<std::int64_t> gone;
    std::vector<StoredRecord> changed, missing;
    bool any() const { return !gone.empty() || !changed.empty() || !missing.empty(); }
};

Result<Differences, StoreError> differencesIn(Connection& connection, std::int64_t from, std::int64_t to) {
    Differences found;
    auto gone = readIds(connection,
                        "SELECT e.id FROM history_entries e WHERE e.id BETWEEN ?1 AND ?2"
                        " AND NOT EXISTS (SELECT 1 FROM download_records r WHERE r.id = e.id)",
                        from, to);
    if (!gone) return gone.error();
    auto changed = readRecords(connection,
                               "SELECT " VARNELO_RECORD_COLUMNS
                               " FROM download_records r JOIN history_entries e ON e.id = r.id"
                               " WHERE r.id BETWEEN ?1 AND ?2 AND (e.url IS NOT coalesce(CAST(r.url AS TEXT), '')"
                               " OR e.filename IS NOT coalesce(CAST(r.filename AS TEXT), '')"
                               " OR e.filepath IS NOT coalesce(CAST(r.filepath AS TEXT), '')"
                               " OR e.created_at IS NOT coalesce(CAST(r.created_at AS TEXT), ''))",
                               from, to);
    if (!changed) return changed.error();
    auto missing = readRecords(connection,
                               "SELECT " VARNELO_RECORD_COLUMNS
                               " FROM download_records r WHERE r.id BETWEEN ?1 AND ?2"
                               " AND NOT EXISTS (SELECT 1 FROM history_entries e WHERE e.id = r.id)",
                               from, to);
    if (!missing) return missing.error();
    found.gone = std::move(*gone);
    found.changed = std::move(*changed);
    found.missing = std::move(*missing);
    return found;
}

// Whether the index differs from the store over ids `from` to `to`, read
// without waiting for a batch's turn.
Result<bool, StoreError> rangeDiffers(Reconciling& index, std::int64_t from, std::int64_t to) {
    std::lock_guard lock(index.mutex);
    auto read = Transaction::begin(index.connection, Transaction::Behaviour::Deferred);
    if (!read) return read.error();
    auto found = differencesIn(index.connection, from, to);
    if (!found) return found.error();
    if (auto ended = read->commit(); !ended) return ended.error();
    return found->any();
}

// The index's rows of ids `from` to `to` made what the store holds now, in
// one write transaction; what was done is counted in `done`.
Result<void, StoreError> mendRange(Reconciling& index, std::int64_t from, std::int64_t to, CatchUp& done) {
    const auto lock = index.turns.next();
    auto transaction = Transaction::begin(index.connection, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    SiteTally sites;
    auto found = differencesIn(index.connection, from, to);
    if (!found) return found.error();
    for (const auto id : found->gone) {
        if (auto removed = unindexRecord(index.connection, id, sites); !removed) return removed.error();
    }
    for (const auto& record : found->changed) {
        if (auto removed = unindexRecord(index.connection, record.id, sites); !removed) return removed.error();
        if (auto added = indexRecord(index.connection, record, sites); !added) return added.error();
    }
    for (const auto& record : found->missing) {
        if (auto added = indexRecord(index.connection, record, sites); !added) return added.error();
    }
    if (auto counted = sites.write(index.connection); !counted) return counted.error();
    if (auto committed = transaction->commit(); !committed) return committed.error();
    done.removed += static_cast<std::int64_t>(found->gone.size());
    done.changed += static_cast<std::int64_t>(found->changed.size());
    done.added += static_cast<std::int64_t>(found->missing.size());
    index.indexed += static_cast<std::int64_t>(found->missing.size()) - static_cast<std::int64_t>(found->gone.size());
    return {};
}

// Ranges of batchRows ids from `from`, up to `left` ids and no further than
// `highest`, each compared in a read and mended (under the write lock) only
// when it differs; where the next range would start.
Result<std::int64_t, StoreError> sweepRanges(Reconciling& index, std::int64_t from, std::int64_t left,
                                             std::int64_t highest, CatchUp& done) {
    const auto width = static_cast<std::int64_t>(index.batchRows);
    while (left > 0 && from <= highest) {
        const std::int64_t to = from + width - 1;
        from = to + 1;
        left -= width;
        // Compared in a read, which keeps no writer waiting for long; the
        // write lock only for a range that differs.
        auto differs = rangeDiffers(index, to - width + 1, to);
        if (!differs) return differs.error();
        if (!*differs) continue;
        if (auto mended = mendRange(index, to - width + 1, to, done); !mended) return mended.error();
    }
    return from;
}

}  // namespace

Result<CatchUp, StoreError> History::reconcile(bool wholeStore) {
    CatchUp done;
    Reconciling index{*main_, mutex_, indexed_, options_.batchRows, BatchTurns(mutex_, options_.pauseBetweenBatches)};
    auto added = indexNewRecords(index);
    if (!added) return added.error();
    done.added = *added;
    auto extent = extentOf(index);
    if (!extent) return extent.error();

    // Records changed in place or removed leave no trace but their rows: the
    // store is compared with the index range by range, each range in a short
    // transaction of its own. All of it when the counts differ, at open, and
    // when the change is not explained by new records, though then at most a
    // tenth of the time: writes that change no record (the fingerprinter's,
    // once a second while it hashes) would have a million records compared
    // without end. Otherwise a part, the next one each time, and a whole
    // comparison owed comes when it is due.
    const bool unexplained = extent->stored == extent->indexed && done.added == 0;
    const auto started = options_.clock();
    const bool whole = wholeStore || extent->stored != extent->indexed || (unexplained && started >= wholeDueAt_);
    wholeOwed_ = unexplained && !whole;
    std::int64_t from = whole ? 0 : sweepFrom_;
    const std::int64_t left =
        whole ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(options_.sweepRows);
    if (from > extent->highest) from = 0;
    comparing_ = whole;
    auto next = sweepRanges(index, from, left, extent->highest, done);
    comparing_ = false;
    if (!next) return next.error();
    sweepFrom_ = *next > extent->highest ? 0 : *next;
    if (whole) {
        const auto ended = options_.clock();
        wholeDueAt_ = ended + 9 * (ended - started);
    }
    return done;
}

}  // namespace varnelo::history
