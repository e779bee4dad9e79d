#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "result/result.h"
#include "store/store_error.h"

namespace varnelo::store::sqlite {

// Owning handles. The deleters never throw and ignore the result: nothing can
// be done about a failing close, and close_v2 defers it until the last
// statement is gone.
struct DatabaseCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

StoreError lastError(sqlite3* db);

Result<StatementHandle, StoreError> prepare(sqlite3* db, std::string_view sql);

// Runs SQL that takes no parameters and whose rows, if any, are not needed:
// schema statements and pragmas.
Result<void, StoreError> execute(sqlite3* db, std::string_view sql);

// One run of a prepared statement: bind, step through the rows, read columns.
// The statement is reset and its bindings cleared when the run ends, so the
// connection gives up its read lock at once and the statement can be reused.
class Query {
public:
    explicit Query(sqlite3_stmt* statement) : statement_(statement) {}
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Parameters count from 1. A failed bind surfaces as the error of the run.
    Query& bind(int index, std::string_view text);
    Query& bind(int index, std::int64_t value);
    Query& bindBlob(int index, std::span<const std::uint8_t> bytes);
    Query& bindNull(int index);

    // Steps to the next row: true on a row; false when done or on failure,
    // which unlessFailed then tells.
    bool next();

    // `value`, what the caller made of the rows, unless the run failed.
    template <typename T>
    Result<T, StoreError> unlessFailed(T value) const {
        if (!outcome_) return outcome_.error();
        return value;
    }

    // Steps through to the end without reading rows: the usual form of a write.
    Result<void, StoreError> run();

    // Columns of the current row, counted from 0; NULL reads as "" or 0.
    std::string_view text(int column) const;
    std::int64_t integer(int column) const;
    std::span<const std::uint8_t> blob(int column) const;
    bool isNull(int column) const;

private:
    void noteBindResult(int result);

    sqlite3_stmt* statement_;
    Result<void, StoreError> outcome_;  // the run's first failure
};

// Prepares `sql` for a single run, such as the statements of schema work,
// and returns what `use` makes of the run; a failed prepare is returned as is.
template <typename Use>
auto withQuery(sqlite3* db, std::string_view sql, Use&& use) -> decltype(use(std::declval<Query&>())) {
    const auto prepared = prepare(db, sql);
    if (!prepared) return prepared.error();
    Query query(prepared->get());
    return use(query);
}

}  // namespace varnelo::store::sqlite
