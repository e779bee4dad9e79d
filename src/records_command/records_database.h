#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"
#include "store/download_record.h"

namespace varnelo::store {
class Connection;
struct StoreError;
}  // namespace varnelo::store

namespace varnelo::records_command {

using store::DownloadRecord;

class RecordsWriter;

// The records database as the records command uses it: one connection to the
// file, which waits for another program's lock (the running service's) up to
// the busy timeout, as the service itself does, and then gives up. Its
// failures are told in words for the person who ran the command.
class RecordsDatabase {
public:
    // An existing database; a path where there is none is a failure, so that
    // a mistyped setting is told rather than answered with an empty store.
    static Result<RecordsDatabase> open(const std::string& path, std::chrono::milliseconds busyTimeout);
    // The database at `path`, created when missing (its folder must exist).
    static Result<RecordsDatabase> openOrCreate(const std::string& path, std::chrono::milliseconds busyTimeout);
    // An empty database in memory: what one that does not exist yet is to a
    // dry run.
    static Result<RecordsDatabase> openEmpty();

    RecordsDatabase(RecordsDatabase&&) noexcept;
    RecordsDatabase& operator=(RecordsDatabase&&) noexcept;
    ~RecordsDatabase();

    const std::string& path() const { return path_; }

    Result<std::uint64_t> count();

    // Whether the records table exists: a database just made has none until
    // its first write.
    Result<bool> hasRecordsTable();

    // Calls `visit` with every record in id order, until it returns false.
    // The records are read a page at a time, each page in a read of its own
    // that has ended before `visit` sees it: another program's writes wait
    // for one page at most, never for `visit`. A record changed meanwhile is
    // seen as it was when its page was read.
    Result<void> forEachRecord(const std::function<bool(const DownloadRecord&)>& visit);

    // The record of `key` (store::getMD5 of its URL), read on its own or
    // in the transaction of read() or write().
    Result<std::optional<DownloadRecord>> find(std::string_view key);

    // Runs `work` in one transaction that takes no lock until it reads or
    // writes: committed when `work` succeeds, rolled back when it or the
    // commit fails.
    Result<void> inTransaction(const std::function<Result<void>()>& work);

    // Runs `work`, a run of lookups, in one read transaction: they see one
    // state of the store and pay for its lock once. Another program's commit
    // waits for it, so it must be short.
    Result<void> read(const std::function<Result<void>()>& work);

    // Runs `work` in one write transaction: committed when `work` succeeds,
    // rolled back when it or the commit fails, so the store holds all of the
    // work or none of it. Creates the service's schema first in a database
    // without the records table.
    Result<void> write(const std::function<Result<void>(RecordsWriter&)>& work);

    // The connection itself, for work of the command's own on it (the
    // temporary tables of an import).
    store::Connection& connection() { return *connection_; }
    // `error` in the user's words: a lock held too long is named as such.
    Failure failureOf(const store::StoreError& error) const;

private:
    friend class RecordsWriter;
    RecordsDatabase(std::string path, std::chrono::milliseconds busyTimeout,
                    std::unique_ptr<store::Connection> connection);
    static Result<RecordsDatabase> connect(const std::string& path, std::chrono::milliseconds busyTimeout);
    // A larger page cache for transactions; paged reading keeps SQLite's small one.
    Result<void> useWorkingCache();

    std::string path_;
    std::chrono::milliseconds busyTimeout_;
    std::unique_ptr<store::Connection> connection_;
    bool workingCache_ = false;
};

// The changes a write transaction can make; valid only inside
// RecordsDatabase::write.
class RecordsWriter {
public:
    Result<std::optional<DownloadRecord>> find(std::string_view key) { return database_.find(key); }
    // Stores a new record under the next id.
    Result<void> insert(const DownloadRecord& record);
    // Gives record `id` the file name, path and time of `record`.
    Result<void> update(std::uint64_t id, const DownloadRecord& record);
    // Removes `record` (by its id) unless its path or time changed since it
    // was read, which means the file was downloaded again; whether it did.
    Result<bool> removeUnchanged(const DownloadRecord& record);

private:
    friend class RecordsDatabase;
    explicit RecordsWriter(RecordsDatabase& database) : database_(database) {}
    RecordsDatabase& database_;
};

}  // namespace varnelo::records_command
