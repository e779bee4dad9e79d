#pragma once

#include <string>

namespace varnelo::store {

// Why a store operation failed, the failure of its Result: SQLite's own
// message, e.g. "database is locked".
struct StoreError {
    std::string message;
    // Another connection held the lock the operation needed (SQLITE_BUSY),
    // beyond the connection's busy timeout.
    bool locked = false;
};

}  // namespace varnelo::store
