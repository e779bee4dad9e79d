#pragma once

#include <string>

namespace varnelo::records {

// Why a store operation failed: SQLite's own message, e.g. "database is locked".
struct StoreError {
    std::string message;
};

}  // namespace varnelo::records
