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
#include "store/record_queries.h"
#include "store/store_error.h"

namespace varnelo::store {

class ConnectionPool;
class SharedRead;
class StoreWorker;

struct StoreOptions {
    // How long a statement waits for another program's lock before it fails.
    std::chrono::milliseconds busyTimeout{5000};
};

struct Saved {
    bool updated = false;  // the key had a record, which took the new values
};

// The download records in one SQLite file, shared by the event loops of the
// service. A lookup is done where it is asked for unless a lock would make it
// wait; then the caller hands it to the store's own thread (StoreWorker),
// which also does every write. Failures come back as values, never as
// exceptions.
class Store {
public:
    // Opens (creating when missing) the file at `path`; its folder must exist.
    // A path that cannot be opened, or a file that is not a database, fails
    // here.
    [[nodiscard]] static Result<Store, StoreError> open(const std::string& path, StoreOptions options = {});

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    // Writes and lookups still queued are done first.
    ~Store();

    // Creates or completes the schema; see migrateSchema.
    [[nodiscard]] Result<void, StoreError> migrate();

    // Runs `work` on the calling thread later: not before `delay`, and once
    // what is ready for that thread now has been handled.
    using Later = std::function<void(std::function<void()> work, std::chrono::microseconds delay)>;

    // How long the lookups on one thread share a read transaction.
    static constexpr std::chrono::microseconds kSharedReadSpan{1000};

    // The record under `key`, looked up at once on the calling thread; nothing
    // when another program holds a lock that the lookup would have to wait for.
    // Lookups on one thread within kSharedReadSpan of the first share its read
    // transaction, held in `shared`, which `later` ends; the file locks, the
    // hot-journal check and the change-counter read are then paid once for
    // them all. Other programs' commits wait that long at most; while the
    // store has writes waiting, the transaction ends with the lookup, as it
    // does without `later`. `shared` and what `later` is given must both be
    // done with before the store goes.
    [[nodiscard]] std::optional<FindResult> findNow(std::string_view key, SharedRead& shared, const Later& later);
    // A lookup with a read transaction of its own.
    [[nodiscard]] std::optional<FindResult> findNow(std::string_view key);

    // Looks `key` up on the store's own thread, which waits for locks up to
    // the busy timeout, and calls `done` there.
    void findWaiting(std::string key, std::function<void(FindResult)> done);

    // Stores the record of `record.UrlMD5`: a new one (the next id), or, when
    // the key has a record, that record takes the file name, path and time of
    // `record`. `done` is called on the store's own thread after the commit.
    void save(DownloadRecord record, std::function<void(const Result<Saved, StoreError>&)> done);

    void remove(std::uint64_t id, std::function<void(const Result<void, StoreError>&)> done);

    // Removes record `id` as remove does, keeping it aside with its
    // fingerprint in the same transaction (see dropRecord), so that relocate
    // and rescan can bring it back.
    void drop(std::uint64_t id, std::function<void(const Result<void, StoreError>&)> done);

    // Called on the store's own thread after each committed save with the
    // record's id and path: the fingerprinter hashes the file while it is
    // where it was saved. Set before the store is shared.
    using SavedListener = std::function<void(std::uint64_t id, const std::string& path)>;
    void onSaved(SavedListener listener) { *savedListener_ = std::move(listener); }

private:
    Store(std::string path, std::chrono::milliseconds busyTimeout, std::unique_ptr<Connection> first);

    std::string path_;
    std::chrono::milliseconds busyTimeout_;
    // Connections that never wait for a lock, for the lookups of the loops.
    std::unique_ptr<ConnectionPool> pool_;
    std::unique_ptr<StoreWorker> worker_;
    // Shared with the queued saves, which a moved store still serves.
    std::shared_ptr<SavedListener> savedListener_ = std::make_shared<SavedListener>();
};

}  // namespace varnelo::store
