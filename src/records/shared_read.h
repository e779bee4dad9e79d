#pragma once

#include <optional>

#include "records/connection_pool.h"
#include "records/store_error.h"
#include "result/result.h"

namespace varnelo::records {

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

    bool openOn(const ConnectionPool& pool) const { return lease_ && pool_ == &pool; }
    // The connection of the open transaction, which must be one of `pool`'s;
    // else the transaction, if any, ends and one begins on a connection taken
    // from `pool`.
    Result<Connection*, StoreError> begin(ConnectionPool& pool);
    void end();

private:
    ConnectionPool* pool_ = nullptr;
    std::optional<ConnectionPool::Lease> lease_;
};

}  // namespace varnelo::records
