#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "store/connection_pool.h"
#include "support/temp_dir.h"

namespace varnelo::store {
namespace {

using varnelo::testing::TempDir;

ConnectionPool::Lease leaseFrom(ConnectionPool& pool) {
    auto lease = pool.acquire();
    if (!lease) throw std::runtime_error(lease.error().message);
    return std::move(*lease);
}

// Connections keep prepared statements and are not to be shared: callers at
// the same time get connections of their own, and a returned one is reused.
TEST(ConnectionPool, LendsEachCallerItsOwnConnection) {
    TempDir dir;
    ConnectionPool pool((dir / "records.db").string(), std::chrono::milliseconds(5000));

    sqlite3* lent[2] = {};
    {
        const auto a = leaseFrom(pool);
        const auto b = leaseFrom(pool);
        lent[0] = a->handle();
        lent[1] = b->handle();
        EXPECT_NE(lent[0], lent[1]);
    }
    const auto again = leaseFrom(pool);
    EXPECT_TRUE(again->handle() == lent[0] || again->handle() == lent[1]);
}

}  // namespace
}  // namespace varnelo::store
