#include "store/connection.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace varnelo::store {

Result<std::unique_ptr<Connection>, StoreError> Connection::open(const std::string& path,
                                                                 std::chrono::milliseconds busyTimeout) {
    // SQLite's memory statistics take one lock for the whole process on every
    // allocation, which the event loops would take turns on. It has to be
    // said before SQLite is first used; said later, it changes nothing.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite::Database db(raw);
    if (result != SQLITE_OK) {
        return db ? sqlite::lastError(db.get()) : StoreError{sqlite3_errstr(result)};
    }
    std::unique_ptr<Connection> connection(new Connection(std::move(db), busyTimeout));
    sqlite3* handle = connection->handle();
    // The busy timeout, waited in naps of 50 µs growing to 2 ms. SQLite's own
    // waiting naps 1 ms at first and up to 100 ms, far longer than the
    // service's own writes and shared reads hold their locks.
    if (busyTimeout.count() > 0) sqlite3_busy_handler(handle, waitForLock, &connection->busyWait_);
    // The journal mode stays at SQLite's default rollback journal.
    if (auto configured = sqlite::execute(handle,
                                          "PRAGMA locking_mode=NORMAL;"
                                          "PRAGMA synchronous=NORMAL;"
                                          "SELECT count(*) FROM sqlite_master");
        !configured) {
        return configured.error();
    }
    return connection;
}

int Connection::waitForLock(void* busyWait, int attempts) {
    auto& wait = *static_cast<BusyWait*>(busyWait);
    const auto now = std::chrono::steady_clock::now();
    if (attempts == 0) wait.since = now;
    if (now - wait.since >= wait.timeout) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(50 << std::min(attempts, 6), 2000)));
    return 1;
}

Result<sqlite3_stmt*, StoreError> Connection::statement(std::string_view sql) {
    const auto cached =
        std::find_if(statements_.begin(), statements_.end(), [&](const auto& entry) { return entry.first == sql; });
    if (cached != statements_.end()) return cached->second.get();
    auto prepared = sqlite::prepare(db_.get(), sql);
    if (!prepared) return prepared.error();
    sqlite3_stmt* statement = prepared->get();
    statements_.emplace_back(sql, std::move(*prepared));
    return statement;
}

}  // namespace varnelo::store
