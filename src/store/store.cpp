/*
 * Splits store access in two: quick lookups run on the calling thread over pooled connections,
 * while writes and lookups that may wait are queued to a worker with its own connection. findNow
 * gives no result when the file is locked, and the caller can then turn to findWaiting. Lookups
 * close together may share one read transaction, which is ended early when writes are waiting.
 */
#include "store/store.h"

#include "store/connection_pool.h"
#include "store/created_at.h"
#include "store/fingerprint_tables.h"
#include "store/schema.h"
#include "store/shared_read.h"
#include "store/store_worker.h"

namespace varnelo::store {

Result<Store, StoreError> Store::open(const std::string& path, StoreOptions options) {
    auto first = Connection::open(path, options.busyTimeout);
    if (!first) return first.error();
    return Store(path, options.busyTimeout, std::move(*first));
}

// The pool's zero timeout installs no busy handler, so a locked file is reported at once and does
// not hold up the thread calling findNow. The pool is built from path_, as `path` has been moved
// from; path_ must therefore be initialised before pool_.
Store::Store(std::string path, std::chrono::milliseconds busyTimeout, std::unique_ptr<Connection> first)
    : path_(std::move(path)),
      busyTimeout_(busyTimeout),
      pool_(std::make_unique<ConnectionPool>(path_, std::chrono::milliseconds(0))),
      worker_(std::make_unique<StoreWorker>(std::move(first))) {}

Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<void, StoreError> Store::migrate() {
    const auto connection = Connection::open(path_, busyTimeout_);
    if (!connection) return connection.error();
    return migrateSchema(**connection);
}

std::optional<FindResult> Store::findNow(std::string_view key) {
    SharedRead once;
    // With an empty `later` the read ends before the call returns, so `once` holds no connection
    // afterwards.
    return findNow(key, once, {});
}

std::optional<FindResult> Store::findNow(std::string_view key, SharedRead& shared, const Later& later) {
    // Asked before begin(), after which the read would look open in either case.
    const bool first = !shared.openOn(*pool_);
    const auto connection = shared.begin(*pool_);
    if (!connection) {
        if (connection.error().locked) return std::nullopt;
        return FindResult(connection.error());
    }
    FindResult found = findRecord(**connection, key);
    if (!found && found.error().locked) {
        // Gives the connection back as well, so the next lookup begins a fresh transaction.
        shared.end();
        return std::nullopt;
    }
    // An open read holds a shared lock, which keeps a rollback-journal commit from finishing, so
    // waiting writes end the sharing at once.
    if (!later || worker_->writesWaiting()) {
        shared.end();
    } else if (first) {
        // Only the lookup that opened the read schedules its end: of three in a row, the second
        // and third just reuse it. `shared` is captured by reference and must still exist when the
        // callback runs. Should the read have ended already, end() does nothing.
        later([&shared] { shared.end(); }, kSharedReadSpan);
    }
    return found;
}

void Store::findWaiting(std::string key, std::function<void(FindResult)> done) {
    worker_->push(StoreWorker::Lookup{std::move(key), std::move(done)});
}

void Store::save(DownloadRecord record, std::function<void(const Result<Saved, StoreError>&)> done) {
    struct Outcome {
        bool updated = false;
        std::uint64_t id = 0;
    };
    // Shared by the two closures below: the write fills it in and the completion reads it.
    auto outcome = std::make_shared<Outcome>();
    // Copied before `record` is moved into the write closure.
    std::string path = record.Filepath;
    worker_->push(StoreWorker::Write{
        [record = std::move(record), outcome](Connection& connection) {
            // In the worker's transaction nobody else writes between the
            // lookup and the write. A failed lookup counts as no record.
            const FindResult found = findRecord(connection, record.UrlMD5);
            if (found && found->has_value()) {
                outcome->updated = true;
                outcome->id = found->value().ID;
                return updateRecord(connection, found->value().ID, record);
            }
            auto inserted = insertRecord(connection, record);
            // Read even after a failed insert, but then unused, because the completion returns on
            // the error first.
            outcome->id = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(connection.handle()));
            return inserted;
        },
        [outcome, path = std::move(path), listener = savedListener_,
         done = std::move(done)](Result<void, StoreError> written) {
            if (!written) return done(written.error());
            // Told first, so that whoever learns of the save from `done`
            // finds the fingerprinter told of it.
            if (*listener) (*listener)(outcome->id, path);
            done(Saved{outcome->updated});
        },
    });
}

void Store::remove(std::uint64_t id, std::function<void(const Result<void, StoreError>&)> done) {
    worker_->push(
        StoreWorker::Write{[id](Connection& connection) { return removeRecord(connection, id); }, std::move(done)});
}

void Store::drop(std::uint64_t id, std::function<void(const Result<void, StoreError>&)> done) {
    worker_->push(StoreWorker::Write{[id](Connection& connection) {
                                         // The time is taken when the worker runs the write, not
                                         // when drop() is called.
                                         return dropRecord(connection, id,
                                                           formatCreatedAt(std::chrono::system_clock::now()));
                                     },
                                     std::move(done)});
}

}  // namespace varnelo::store
