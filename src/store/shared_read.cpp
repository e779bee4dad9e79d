#include "store/shared_read.h"

namespace varnelo::store {

Result<Connection*, StoreError> SharedRead::begin(ConnectionPool& pool) {
    if (openOn(pool)) return &**lease_;
    end();
    auto lease = pool.acquire();
    if (!lease) return lease.error();
    auto read = Transaction::begin(**lease, Transaction::Behaviour::Deferred);
    if (!read) return read.error();
    lease_.emplace(std::move(*lease));
    read_.emplace(std::move(*read));
    pool_ = &pool;
    return &**lease_;
}

void SharedRead::end() {
    // A read has nothing to keep: a commit that fails is rolled back by the
    // guard all the same.
    if (read_) (void)read_->commit();
    read_.reset();
    lease_.reset();
    pool_ = nullptr;
}

}  // namespace varnelo::store
