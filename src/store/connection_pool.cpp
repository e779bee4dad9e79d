#include "store/connection_pool.h"

namespace varnelo::store {

ConnectionPool::ConnectionPool(std::string path, std::chrono::milliseconds busyTimeout)
    : path_(std::move(path)), busyTimeout_(busyTimeout) {}

ConnectionPool::Lease::~Lease() {
    if (connection_) pool_->giveBack(std::move(connection_));
}

Result<ConnectionPool::Lease, StoreError> ConnectionPool::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(connection));
        }
    }
    // Opened outside the lock: opening touches the file and may wait on it.
    auto opened = Connection::open(path_, busyTimeout_);
    if (!opened) return opened.error();
    return Lease(*this, std::move(*opened));
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(std::move(connection));
            return;
        }
    }
    // Closed outside the lock by the unique_ptr going out of scope.
}

}  // namespace varnelo::store
