#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "concurrency/batch_worker.h"
#include "result/result.h"
#include "store/connection.h"
#include "store/record_queries.h"
#include "store/store_error.h"

namespace varnelo::store {

// The store's own thread, for the work that waits on the file's locks: the
// lookups that could not be done at once, and every write. Whatever queued up
// while it was busy, it does together, on its one connection, which waits for
// other programs' locks up to its busy timeout:
// - the lookups in one read transaction: the first waits for the lock, the
//   others go along;
// - then the writes in one transaction with a savepoint each, so that one
//   failing write fails only itself and one disk commit serves them all
//   (group commit). A write's outcome is told once its commit has returned,
//   so a write told done survives the process being killed.
// The lookups and the writes of one thread never wait on each other's locks,
// so a lookup that had to wait is answered between two commits however busy
// the writes keep the store.
class StoreWorker {
public:
    struct Lookup {
        std::string key;
        std::function<void(FindResult)> done;  // on the worker's thread
    };
    struct Write {
        // Runs inside the transaction, in the write's own savepoint.
        std::function<Result<void, StoreError>(Connection&)> apply;
        // Runs on the worker's thread once the transaction is committed, with
        // the write's outcome (a failed commit fails every write).
        std::function<void(Result<void, StoreError>)> done;
    };

    explicit StoreWorker(std::unique_ptr<Connection> connection);

    void push(Lookup lookup) { worker_.push(std::move(lookup)); }
    void push(Write write) {
        ++writesQueued_;
        worker_.push(std::move(write));
    }

    // Whether writes wait to be committed (readers of this process then let
    // go of the store as soon as they can).
    bool writesWaiting() const { return writesQueued_.load() > 0; }

private:
    void work(std::vector<std::variant<Lookup, Write>>& batch);
    // Fails with the failure that made them give up on the lock, if one did.
    Result<void, StoreError> lookUp(const std::vector<Lookup*>& lookups);
    // `lockWait` is how the lookups' wait for the lock went: when it failed,
    // the writes fail with it.
    void commit(const std::vector<Write*>& writes, Result<void, StoreError> lockWait);
    // The writes in one transaction, each outcome in `outcomes`; whether the
    // transaction was committed.
    Result<void, StoreError> applyTogether(const std::vector<Write*>& writes,
                                           std::vector<Result<void, StoreError>>& outcomes);
    Result<void, StoreError> applyInSavepoint(Write& write);

    std::unique_ptr<Connection> connection_;
    std::atomic<std::size_t> writesQueued_{0};
    concurrency::BatchWorker<std::variant<Lookup, Write>> worker_;
};

}  // namespace varnelo::store
