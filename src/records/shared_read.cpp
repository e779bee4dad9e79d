/*
 * Keeps one read transaction open on a pooled connection, reuses it while the pool stays the same,
 * and commits it before giving the connection up.
 */
#include "records/shared_read.h"

namespace varnelo::records {

Result<Connection*, StoreError> SharedRead::begin(ConnectionPool& pool) {
    if (openOn(pool)) return &**lease_;
    end();
    auto lease = pool.acquire();
    if (!lease) return lease.error();
    if (auto begun = (*lease)->run("BEGIN"); !begun) return begun.error();
    // Kept only once BEGIN has succeeded, so a held lease means an open transaction.
    lease_.emplace(std::move(*lease));
    pool_ = &pool;
    return &**lease_;
}

void SharedRead::end() {
    if (!lease_) return;
    (void)(*lease_)->run("COMMIT");
    lease_.reset();
    pool_ = nullptr;
}

}  // namespace varnelo::records
