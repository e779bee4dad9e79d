#include "records/store_worker.h"

namespace varnelo::records {

StoreWorker::StoreWorker(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), worker_([this](auto& batch) { work(batch); }) {}

void StoreWorker::work(std::vector<std::variant<Lookup, Write>>& batch) {
    std::vector<Lookup*> lookups;
    std::vector<Write*> writes;
    for (auto& item : batch) {
        if (auto* lookup = std::get_if<Lookup>(&item)) lookups.push_back(lookup);
        if (auto* write = std::get_if<Write>(&item)) writes.push_back(write);
    }
    // Writes need the lock that the lookups just waited for in vain.
    commit(writes, lookUp(lookups));
}

Result<void, StoreError> StoreWorker::lookUp(const std::vector<Lookup*>& lookups) {
    if (lookups.empty()) return {};
    std::vector<FindResult> results;
    (void)connection_->run("BEGIN");
    // Once a lookup has waited out the busy timeout, the others do not wait again.
    Result<void, StoreError> lockWait;
    for (const Lookup* lookup : lookups) {
        results.push_back(lockWait ? findRecord(*connection_, lookup->key) : FindResult(lockWait.error()));
        if (!results.back() && results.back().error().locked) lockWait = results.back().error();
    }
    (void)connection_->run("COMMIT");
    for (std::size_t i = 0; i < lookups.size(); ++i) lookups[i]->done(std::move(results[i]));
    return lockWait;
}

void StoreWorker::commit(const std::vector<Write*>& writes, Result<void, StoreError> lockWait) {
    if (writes.empty()) return;
    sqlite3* db = connection_->handle();
    std::vector<Result<void, StoreError>> outcomes(writes.size());
    // A failure that undoes the whole transaction fails every write in it.
    Result<void, StoreError> transaction = lockWait ? connection_->run("BEGIN IMMEDIATE") : lockWait;
    for (std::size_t i = 0; i < writes.size() && transaction; ++i) {
        outcomes[i] = applyInSavepoint(*writes[i]);
        if (!outcomes[i] && sqlite3_get_autocommit(db) != 0) transaction = outcomes[i];
    }
    if (transaction) transaction = connection_->run("COMMIT");
    // A commit that failed (another program's lock) leaves the transaction open.
    if (sqlite3_get_autocommit(db) == 0) (void)connection_->run("ROLLBACK");
    writesQueued_ -= writes.size();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i]->done(transaction ? std::move(outcomes[i]) : transaction);
    }
}

Result<void, StoreError> StoreWorker::applyInSavepoint(Write& write) {
    if (auto opened = connection_->run("SAVEPOINT write"); !opened) return opened;
    auto outcome = write.apply(*connection_);
    if (sqlite3_get_autocommit(connection_->handle()) != 0) return outcome;  // no transaction left to go on with
    if (!outcome) (void)connection_->run("ROLLBACK TO write");
    (void)connection_->run("RELEASE write");
    return outcome;
}

}  // namespace varnelo::records
