/*
 * Deletions and restorations change download_records and the index tables in one immediate
 * transaction: a SiteTally collects the changes per site and is written just before the commit, so
 * records, index and site counts take effect together. indexed_ and changes_ move only after a
 * commit has succeeded. remove puts what it took into undoable_ under a new token, which undo
 * looks up and uses up; removeMissing puts nothing there. The main connection and this state are
 * used under mutex_, while pathOf has lookups_ and lookupMutex_ to itself.
 */
#include "history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/history_rows.h"
#include "platform/filesystem.h"
#include "platform/secret_token.h"
#include "store/connection.h"
#include "store/sqlite_statement.h"
#include "store/transaction.h"

// The history's actions on records: which files are gone, removal with its
// undo, and the stored path for thumbnails.

namespace varnelo::history {

// An id without a record adds no path and so is left out of the answer, while an id given twice is
// looked up twice and can be named twice. The answer keeps the order of `ids`.
Result<std::vector<std::int64_t>, StoreError> History::check(std::span<const std::int64_t> ids) {
    std::vector<std::pair<std::int64_t, std::string>> paths;
    {
        std::lock_guard lock(mutex_);
        // One deferred transaction around all the lookups lets them see a single state of the
        // store without taking the write lock.
        auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Deferred);
        if (!transaction) return transaction.error();
        for (const auto id : ids) {
            // A NULL path reads as empty text here, so such a record still takes part in the
            // check.
            auto read =
                main_->withQuery("SELECT coalesce(CAST(filepath AS TEXT), '') FROM download_records WHERE id = ?1",
                                 [&](Rows& query) -> Result<void, StoreError> {
                                     query.bind(1, id);
                                     if (query.next()) paths.emplace_back(id, std::string(query.text(0)));
                                     return finished(query);
                                 });
            if (!read) return read.error();
        }
        if (auto ended = transaction->commit(); !ended) return ended.error();
    }
    // The file system without the store's lock or the history's turn.
    std::vector<std::int64_t> missing;
    for (const auto& [id, path] : paths) {
        if (!platform::exists(path)) missing.push_back(id);
    }
    return missing;
}

namespace {

// Every (id, filepath) of the index, a batch at a time in reads of their own.
template <typename Visit>
Result<void, StoreError> forEachPath(Connection& connection, std::size_t batch, Visit&& visit) {
    // Each read starts behind the last id seen. With a batch of 16000 and 40000 rows the reads
    // give 16000, 16000 and 8000, and the short one ends the walk; an exact multiple costs one
    // more, empty read. `batch` must be at least 1, since rows.back() needs a row.
    std::int64_t after = 0;
    for (;;) {
        std::vector<std::pair<std::int64_t, std::string>> rows;
        auto read = connection.withQuery("SELECT id, filepath FROM history_entries WHERE id > ?1 ORDER BY id LIMIT ?2",
                                         [&](Rows& query) -> Result<void, StoreError> {
                                             query.bind(1, after).bind(2, static_cast<std::int64_t>(batch));
                                             while (query.next()) rows.emplace_back(query.integer(0), query.text(1));
                                             return finished(query);
                                         });
        if (!read) return read;
        // The visits run once the query is finished, so slow file checks hold no read of the store
        // open.
        for (const auto& [id, path] : rows) visit(id, path);
        if (rows.size() < batch) return {};
        after = rows.back().first;
    }
}

// platform::exists, asked once per path: many records can share one file.
class MissingFiles {
public:
    // An answer holds for as long as the object lives, which is one call: a file that comes back
    // halfway through a walk still counts as missing for the records after it.
    bool isMissing(const std::string& path) {
        const auto known = seen_.find(path);
        if (known != seen_.end()) return known->second;
        const bool missing = !platform::exists(path);
        seen_.emplace(path, missing);
        return missing;
    }

private:
    std::unordered_map<std::string, bool> seen_;
};

}  // namespace

// Counts records, not files: three records that share one absent path add 3 after a single look at
// the disk. The walk reads the index, so records not yet brought in by catchUp() are not counted.
// mutex_ is held during the file checks too.
Result<std::int64_t, StoreError> History::countMissing() {
    std::lock_guard lock(mutex_);
    std::int64_t count = 0;
    MissingFiles files;
    auto walked = forEachPath(*main_, options_.batchRows * 8, [&](std::int64_t, const std::string& path) {
        if (files.isMissing(path)) ++count;
    });
    if (!walked) return walked.error();
    return count;
}

// Works in two passes, first collecting the missing records and then deleting them, so no write
// lock is held while the disk is asked. With 5000 missing and the default batchRows, the
// transactions take 2000, 2000 and 1000 records.
Result<std::int64_t, StoreError> History::removeMissing() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::int64_t, std::string>> missing;
    MissingFiles files;
    auto walked = forEachPath(*main_, options_.batchRows * 8, [&](std::int64_t id, const std::string& path) {
        if (files.isMissing(path)) missing.emplace_back(id, path);
    });
    if (!walked) return walked.error();
    std::int64_t removed = 0;
    for (std::size_t start = 0; start < missing.size(); start += options_.batchRows) {
        auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Immediate);
        if (!transaction) return transaction.error();
        SiteTally sites;
        const std::size_t end = std::min(missing.size(), start + options_.batchRows);
        std::int64_t batch = 0;
        for (std::size_t i = start; i < end; ++i) {
            const auto& [id, path] = missing[i];
            // A record saved again meanwhile has a new path: it stays.
            auto deleted = main_->withQuery(
                "DELETE FROM download_records WHERE id = ?1 AND coalesce(CAST(filepath AS TEXT), '') = ?2",
                [&](Rows& query) { return query.bind(1, id).bind(2, path).run(); });
            if (!deleted) return deleted.error();
            // No row changed means that the record is gone or has another path by now, so its
            // index entry is left alone. The count has to be read before unindexRecord, whose own
            // statements could replace it.
            if (sqlite3_changes(main_->handle()) == 0) continue;
            if (auto unindexed = unindexRecord(*main_, id, sites); !unindexed) return unindexed.error();
            ++batch;
        }
        if (auto counted = sites.write(*main_); !counted) return counted.error();
        if (auto committed = transaction->commit(); !committed) return committed.error();
        // `batch` is kept apart until here, so records of a transaction that did not commit enter
        // neither the result nor indexed_.
        removed += batch;
        indexed_ -= batch;
    }
    if (removed > 0) ++changes_;
    return removed;
}

// Ids without a record are passed over, and so is the second mention of an id, its row being gone
// by then: for 7, 7 and an unknown 9, `removed` is 1. A token is returned even when nothing was
// removed, and undoing it restores 0 records.
Result<Removal, StoreError> History::remove(std::span<const std::int64_t> ids) {
    std::lock_guard lock(mutex_);
    const auto now = options_.clock();
    // No timer drops expired removals: their records stay in memory until the next remove or undo
    // comes by here. At exactly kUndoSpan a removal counts as expired.
    std::erase_if(undoable_, [&](const auto& kept) { return kept->until <= now; });
    auto kept = std::make_unique<Kept>();
    auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    SiteTally sites;
    for (const auto id : ids) {
        // readRecords is given a range of ids; with the same id at both ends it finds one record
        // or none. The read must come before the DELETE, as it is the only source for the undo.
        auto records = readRecords(
            *main_, "SELECT " VARNELO_RECORD_COLUMNS " FROM download_records r WHERE r.id BETWEEN ?1 AND ?2", id, id);
        if (!records) return records.error();
        if (records->empty()) continue;
        auto deleted = main_->withQuery("DELETE FROM download_records WHERE id = ?1",
                                        [&](Rows& query) { return query.bind(1, id).run(); });
        if (!deleted) return deleted.error();
        if (auto unindexed = unindexRecord(*main_, id, sites); !unindexed) return unindexed.error();
        kept->records.push_back(std::move(records->front()));
    }
    if (auto counted = sites.write(*main_); !counted) return counted.error();
    if (auto committed = transaction->commit(); !committed) return committed.error();
    // The token is made after the commit, so a removal that failed leaves nothing to undo. The
    // span runs from `now`, taken before the transaction began.
    Removal removal{static_cast<std::int64_t>(kept->records.size()), platform::secretToken()};
    indexed_ -= removal.removed;
    if (removal.removed > 0) ++changes_;
    kept->token = removal.undo;
    kept->until = now + kUndoSpan;
    undoable_.push_back(std::move(kept));
    return removal;
}

// A token works once. It is erased only after the commit, so an undo that fails on the store can
// be tried again until the removal expires.
Result<std::optional<Restoration>, StoreError> History::undo(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto now = options_.clock();
    std::erase_if(undoable_, [&](const auto& kept) { return kept->until <= now; });
    const auto found =
        std::find_if(undoable_.begin(), undoable_.end(), [&](const auto& kept) { return kept->token == token; });
    if (found == undoable_.end()) return std::optional<Restoration>();
    Restoration restoration;
    auto transaction = Transaction::begin(*main_, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    SiteTally sites;
    for (const auto& record : (*found)->records) {
        // Either match rules out the insert: the URL has been saved again, or the id is in use. If
        // one of three removed URLs was saved again, the result is 2 restored and 1 kept.
        auto taken = main_->withQuery("SELECT count(*) FROM download_records WHERE url_md5 = ?1 OR id = ?2",
                                      [&](Rows& query) -> Result<std::int64_t, StoreError> {
                                          query.bind(1, record.urlMd5).bind(2, record.id);
                                          std::int64_t value = 0;
                                          if (query.next()) value = query.integer(0);
                                          return query.unlessFailed(value);
                                      });
        if (!taken) return taken.error();
        if (*taken > 0) {
            ++restoration.kept;
            continue;
        }
        // Its own id again: ids are never handed out twice, and the order stays.
        auto inserted = main_->withQuery(
            "INSERT INTO download_records(id, url, url_md5, filename, filepath, created_at)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
            [&](Rows& query) {
                query.bind(1, record.id).bind(2, record.url).bind(3, record.urlMd5).bind(4, record.filename);
                return query.bind(5, record.filepath).bind(6, record.createdAt).run();
            });
        if (!inserted) return inserted.error();
        if (auto indexed = indexRecord(*main_, record, sites); !indexed) return indexed.error();
        ++restoration.restored;
    }
    if (auto counted = sites.write(*main_); !counted) return counted.error();
    if (auto committed = transaction->commit(); !committed) return committed.error();
    // Kept records are not added, because only the inserted ones gained an index entry in this
    // transaction.
    indexed_ += restoration.restored;
    if (restoration.restored > 0) ++changes_;
    undoable_.erase(found);
    return std::optional<Restoration>(restoration);
}

// An unknown id and a failed read both give nothing, while a record whose path is NULL gives empty
// text.
std::optional<std::string> History::pathOf(std::int64_t id) {
    std::lock_guard lock(lookupMutex_);
    auto path = lookups_->withQuery("SELECT coalesce(CAST(filepath AS TEXT), '') FROM download_records WHERE id = ?1",
                                    [&](Rows& query) -> Result<std::optional<std::string>, StoreError> {
                                        query.bind(1, id);
                                        std::optional<std::string> found;
                                        if (query.next()) found = std::string(query.text(0));
                                        return query.unlessFailed(std::move(found));
                                    });
    if (!path) return std::nullopt;
    return *path;
}

}  // namespace varnelo::history
