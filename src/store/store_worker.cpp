/*
 * Answers store lookups and applies writes on one thread, a batch at a time. Each batch is split
 * by kind: the lookups go first, in a shared read, then the writes in one transaction, and the
 * result of the lookups' lock wait decides whether that transaction is tried at all. Each half
 * calls its callbacks last, once its database work is over.
 */
#include "store/store_worker.h"

#include "store/transaction.h"

namespace varnelo::store {

// worker_ is declared last, so its callback cannot run before the connection and the counter
// exist.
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
    // Without the shared read, each lookup reads on its own.
    auto read = Transaction::begin(*connection_, Transaction::Behaviour::Deferred);
    // Once a lookup has waited out the busy timeout, the others do not wait again.
    Result<void, StoreError> lockWait;
    for (const Lookup* lookup : lookups) {
        // With three lookups where the second times out on the lock, the third gets the second's
        // error without touching the database, and the writes of the batch then fail with it too.
        results.push_back(lockWait ? findRecord(*connection_, lookup->key) : FindResult(lockWait.error()));
        if (!results.back() && results.back().error().locked) lockWait = results.back().error();
    }
    // Ends the read before the callbacks run, so that a slow one does not hold the read lock.
    if (read) (void)read->commit();
    for (std::size_t i = 0; i < lookups.size(); ++i) lookups[i]->done(std::move(results[i]));
    return lockWait;
}

void StoreWorker::commit(const std::vector<Write*>& writes, Result<void, StoreError> lockWait) {
    if (writes.empty()) return;
    std::vector<Result<void, StoreError>> outcomes(writes.size());
    const Result<void, StoreError> committed = lockWait ? applyTogether(writes, outcomes) : lockWait;
    // Lowered before the callbacks, on failure too, so a callback that asks writesWaiting() no
    // longer counts this batch.
    writesQueued_ -= writes.size();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i]->done(committed ? std::move(outcomes[i]) : committed);
    }
}

Result<void, StoreError> StoreWorker::applyTogether(const std::vector<Write*>& writes,
                                                    std::vector<Result<void, StoreError>>& outcomes) {
    auto transaction = Transaction::begin(*connection_, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        outcomes[i] = applyInSavepoint(*writes[i]);
        // A failure that undid the whole transaction fails every write in it.
        if (!outcomes[i] && !transaction->isOpen()) return outcomes[i];
    }
    return transaction->commit();
}

Result<void, StoreError> StoreWorker::applyInSavepoint(Write& write) {
    auto savepoint = Savepoint::open(*connection_);
    if (!savepoint) return savepoint.error();
    auto outcome = write.apply(*connection_);
    // Returning early leaves the savepoint unreleased, so its guard undoes whatever this write had
    // changed.
    if (!outcome) return outcome;
    return savepoint->release();
}

}  // namespace varnelo::store
