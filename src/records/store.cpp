/*
 * Lookups are first tried on the calling thread, and whatever has to wait for a lock or to write
 * is queued for the worker. findNow returns nothing when the database is locked, and the caller
 * can then pass the key to findWaiting. Successive findNow calls on one thread share a read
 * transaction, while save and remove hand the worker a function to run on its connection and
 * another to report the outcome.
 */
#include "records/store.h"

#include "records/connection_pool.h"
#include "records/schema.h"
#include "records/store_worker.h"

namespace varnelo::records {

std::variant<Store, StoreError> Store::open(const std::string& path, StoreOptions options) {
    // This connection proves that the path can be opened and then becomes the worker's own.
    auto first = Connection::open(path, options.busyTimeout);
    if (auto* error = std::get_if<StoreError>(&first)) return std::move(*error);
    return Store(path, options.busyTimeout, std::move(std::get<std::unique_ptr<Connection>>(first)));
}

// The pool's timeout is zero so that a lookup meeting a lock fails at once instead of blocking its
// thread. Only the worker's connection, opened with busyTimeout, waits.
Store::Store(std::string path, std::chrono::milliseconds busyTimeout, std::unique_ptr<Connection> first)
    : path_(std::move(path)),
      busyTimeout_(busyTimeout),
      pool_(std::make_unique<ConnectionPool>(path_, std::chrono::milliseconds(0))),
      worker_(std::make_unique<StoreWorker>(std::move(first))) {}

Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

// Works on a connection of its own with the full busy timeout, closed again on return.
std::optional<StoreError> Store::migrate() {
    auto connection = Connection::open(path_, busyTimeout_);
    if (auto* error = std::get_if<StoreError>(&connection)) return std::move(*error);
    return migrateSchema(std::get<std::unique_ptr<Connection>>(connection)->handle());
}

namespace {

// The read transaction that the lookups on this thread share (see findNow).
// Trivially destructible on purpose: MinGW's thread_local destructors may run
// after the thread's storage is freed. The lease lives only while the
// transaction is open, and every transaction is ended.
struct SharedRead {
    ConnectionPool* pool = nullptr;
    ConnectionPool::Lease* lease = nullptr;

    // Takes over the lease. The previous transaction must have ended, or its lease would be
    // overwritten and never deleted.
    void begin(ConnectionPool* from, ConnectionPool::Lease opened) {
        lease = new ConnectionPool::Lease(std::move(opened));
        pool = from;
    }

    // Commits before deleting the lease, so the connection is not given up with a transaction
    // open. Does nothing when none is open, so a late or repeated call is harmless.
    void end() {
        if (lease == nullptr) return;
        (void)(*lease)->run("COMMIT");
        delete lease;
        lease = nullptr;
        pool = nullptr;
    }
};

// One per thread, so it needs no lock, but a transaction can only be ended from the thread that
// began it.
thread_local SharedRead sharedRead;

}  // namespace

std::optional<FindResult> Store::findNow(std::string_view key, const Later& later) {
    // A transaction left open on another store's pool would read the wrong database, so it ends
    // first.
    if (sharedRead.pool != pool_.get()) sharedRead.end();
    const bool first = sharedRead.lease == nullptr;
    if (first) {
        auto lease = pool_->acquire();
        if (auto* error = std::get_if<StoreError>(&lease)) {
            if (error->locked) return std::nullopt;
            return FindResult(std::move(*error));
        }
        auto& connection = std::get<ConnectionPool::Lease>(lease);
        // A plain BEGIN takes no lock in SQLite; the first read does. A lock held by others
        // therefore usually shows in findRecord below.
        if (auto error = connection->run("BEGIN")) return FindResult(std::move(*error));
        sharedRead.begin(pool_.get(), std::move(connection));
    }
    FindResult found = findRecord(**sharedRead.lease, key);
    const auto* error = std::get_if<StoreError>(&found);
    if (error != nullptr && error->locked) {
        sharedRead.end();
        return std::nullopt;
    }
    // The transaction ends at once when nothing would end it later or when writes are queued,
    // which an open read could hold up. Otherwise the first lookup schedules the end and the
    // following ones join without extending it.
    if (!later || worker_->writesWaiting()) {
        sharedRead.end();
    } else if (first) {
        // The lambda captures nothing and ends the transaction of whichever thread runs it, so
        // later must run it on this same thread.
        later([] { sharedRead.end(); }, kSharedReadSpan);
    }
    return found;
}

void Store::findWaiting(std::string key, std::function<void(FindResult)> done) {
    worker_->push(StoreWorker::Lookup{std::move(key), std::move(done)});
}

void Store::save(DownloadRecord record, std::function<void(const SaveOutcome&)> done) {
    // Shared by the two functions below, which run after save has returned: the first sets it and
    // the second reads it.
    auto updated = std::make_shared<bool>(false);
    worker_->push(StoreWorker::Write{
        [record = std::move(record), updated](Connection& connection) {
            // In the worker's transaction nobody else writes between the
            // lookup and the write. A failed lookup counts as no record.
            const FindResult found = findRecord(connection, record.UrlMD5);
            if (const auto* existing = std::get_if<DownloadRecord>(&found)) {
                *updated = true;
                // The id comes from the row just found; record.ID plays no part.
                return updateRecord(connection, existing->ID, record);
            }
            return insertRecord(connection, record);
        },
        [updated, done = std::move(done)](std::optional<StoreError> error) {
            // The flag says which write was tried, so it can be true alongside an error.
            done(SaveOutcome{*updated, std::move(error)});
        },
    });
}

void Store::remove(std::uint64_t id, std::function<void(const std::optional<StoreError>&)> done) {
    worker_->push(StoreWorker::Write{[id](Connection& connection) { return removeRecord(connection, id); },
                   [done = std::move(done)](std::optional<StoreError> error) { done(error); }});
}

}  // namespace varnelo::records
