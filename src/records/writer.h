#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "http/batch_worker.h"
#include "records/connection.h"
#include "records/store_error.h"

namespace varnelo::records {

// The store's one writer (group commit). It takes the writes queued while it
// committed the previous ones and commits them together, in one transaction
// with a savepoint per write, so that one failing write fails only itself;
// one disk commit then serves many requests. A write's outcome is told only
// once its commit has returned, so a write told done survives the process
// being killed.
class Writer {
public:
    struct Write {
        // Runs inside the transaction, in the write's own savepoint.
        std::function<std::optional<StoreError>(Connection&)> apply;
        // Runs on the writer's thread once the transaction is committed, with
        // the write's failure, if any (a failed commit fails every write).
        std::function<void(std::optional<StoreError>)> done;
    };

    // `connection` waits for other programs' locks up to its busy timeout.
    explicit Writer(std::unique_ptr<Connection> connection);

    void push(Write write) { worker_.push(std::move(write)); }

private:
    void commit(std::vector<Write>& batch);
    std::optional<StoreError> applyInSavepoint(Write& write);

    std::unique_ptr<Connection> connection_;
    http::BatchWorker<Write> worker_;
};

}  // namespace varnelo::records
