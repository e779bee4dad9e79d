#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/download_record.h"
#include "records/store_error.h"

namespace varnelo::records {

class Connection;
class ConnectionPool;

struct StoreOptions {
    // How long a statement waits for another connection's lock before it fails.
    std::chrono::milliseconds busyTimeout{5000};
};

struct NotFound {};
using FindResult = std::variant<DownloadRecord, NotFound, StoreError>;

// The download records in one SQLite file. Safe to share between threads:
// every call works on a pooled connection of its own, and SQLite's file locks
// order the writers. Failures come back as values, never as exceptions.
class Store {
public:
    // Opens (creating when missing) the file at `path`; its folder must exist.
    // A path that cannot be opened, or a file that is not a database, fails
    // here.
    [[nodiscard]] static std::variant<Store, StoreError> open(const std::string& path,
                                                              StoreOptions options = {});

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    // Creates or completes the schema; see migrateSchema.
    [[nodiscard]] std::optional<StoreError> migrate();

    // The record under `key` (the one with the smallest id, should an old
    // file hold several).
    [[nodiscard]] FindResult find(std::string_view key);

    // Stores a new record; `record.ID` is ignored and the next id assigned.
    // When a record with the key exists by now (a parallel request stored it
    // first), that record takes the file name, path and time instead.
    [[nodiscard]] std::optional<StoreError> insert(const DownloadRecord& record);

    // Overwrites the record with `record.ID`. When that row is gone (deleted
    // in the meantime), it is stored again under the same id, or, when the
    // key was stored again meanwhile, that record takes the new values.
    [[nodiscard]] std::optional<StoreError> update(const DownloadRecord& record);

    [[nodiscard]] std::optional<StoreError> remove(std::uint64_t id);

private:
    Store(std::unique_ptr<ConnectionPool> pool, std::chrono::milliseconds busyTimeout);

    // Runs one write once it is this process's turn to write.
    std::optional<StoreError> write(const std::function<std::optional<StoreError>(Connection&)>& operation);

    std::unique_ptr<ConnectionPool> pool_;
    std::chrono::milliseconds busyTimeout_;
    // The service's own writers queue here rather than in SQLite's busy
    // handler, whose sleep-and-retry lets fresh writers overtake waiting ones
    // until those time out; SQLite's timeout then only covers other programs.
    std::unique_ptr<std::timed_mutex> writeTurn_;
};

}  // namespace varnelo::records
