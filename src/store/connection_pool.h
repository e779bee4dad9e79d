#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "result/result.h"
#include "store/connection.h"
#include "store/store_error.h"

namespace varnelo::store {

// Hands each caller (an event loop) a connection of its own. Connections are
// opened on demand and kept for reuse.
class ConnectionPool {
public:
    ConnectionPool(std::string path, std::chrono::milliseconds busyTimeout);

    // A connection on loan; it goes back to the pool when the lease ends.
    class Lease {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
            : pool_(&pool), connection_(std::move(connection)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        Connection& operator*() const { return *connection_; }
        Connection* operator->() const { return connection_.get(); }

    private:
        ConnectionPool* pool_;
        std::unique_ptr<Connection> connection_;
    };

    Result<Lease, StoreError> acquire();

private:
    // Opening a connection costs far more than a lookup. Their page caches
    // share one process-wide limit (see Connection::open).
    static constexpr std::size_t kMaxIdle = 64;

    void giveBack(std::unique_ptr<Connection> connection);

    const std::string path_;
    const std::chrono::milliseconds busyTimeout_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace varnelo::store
