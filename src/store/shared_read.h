#pragma once

#include <optional>

#include "result/result.h"
#include "store/connection_pool.h"
#include "store/store_error.h"
#include "store/transaction.h"

namespace varnelo::store {

// The read transaction that lookups made close together on one thread share
// (see Store::findNow): one per event loop, open from the first of them until
// the loop ends it. It ends its transaction when it goes, so it goes before
// the store does.
class SharedRead {
public:
    SharedRead() = default;
    ~SharedRead() { end(); }
    SharedRead(const SharedRead&) = delete;
    SharedRead& operator=(const SharedRead&) = delete;

    // Open on one of `pool`'s connections, and not rolled back by SQLite.
    bool openOn(const ConnectionPool& pool) const { return read_ && pool_ == &pool && read_->isOpen(); }
    // The connection of the open transaction, which must be one of `pool`'s;
    // else the transaction, if any, ends and one begins on a connection taken
    // from `pool`.
    Result<Connection*, StoreError> begin(ConnectionPool& pool);
    void end();

private:
    ConnectionPool* pool_ = nullptr;
    std::optional<ConnectionPool::Lease> lease_;
    // Gone before the connection goes back to the pool.
    std::optional<Transaction> read_;
};

}  // namespace varnelo::store
