#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.h"
#include "store/sqlite_statement.h"
#include "store/store_error.h"

namespace varnelo::store {

// One SQLite connection to the store's file, with the statements it has run
// kept prepared for the next time.
class Connection {
public:
    // Opens (creating the file if needed; its folder must exist) and
    // configures the connection, then reads the schema once, so that a file
    // that cannot be opened or is not a database fails here and not later.
    static Result<std::unique_ptr<Connection>, StoreError> open(const std::string& path,
                                                                std::chrono::milliseconds busyTimeout);

    sqlite3* handle() const { return db_.get(); }

    // Runs the statement for `sql` and returns what `use` makes of the run; a
    // failed prepare is returned as is.
    template <typename Use>
    auto withQuery(std::string_view sql, Use&& use) -> decltype(use(std::declval<sqlite::Query&>())) {
        const auto prepared = statement(sql);
        if (!prepared) return prepared.error();
        sqlite::Query query(*prepared);
        return use(query);
    }

    // Runs a statement without parameters or rows wanted, such as "COMMIT".
    Result<void, StoreError> run(std::string_view sql) {
        return withQuery(sql, [](sqlite::Query& query) { return query.run(); });
    }

private:
    // Waits out another connection's lock in short naps, up to the timeout.
    struct BusyWait {
        std::chrono::milliseconds timeout;
        std::chrono::steady_clock::time_point since;
    };
    static int waitForLock(void* busyWait, int attempts);

    Connection(sqlite::Database db, std::chrono::milliseconds busyTimeout)
        : db_(std::move(db)), busyWait_{busyTimeout, {}} {}

    // The prepared statement for `sql`, prepared on first use. Preparing
    // lazily lets a connection exist before the schema does; a failed prepare
    // is retried next time. `sql` must outlive the connection (a literal).
    Result<sqlite3_stmt*, StoreError> statement(std::string_view sql);

    sqlite::Database db_;
    BusyWait busyWait_;
    // Few and fixed: a linear search beats a map here.
    std::vector<std::pair<std::string_view, sqlite::StatementHandle>> statements_;
};

}  // namespace varnelo::store
