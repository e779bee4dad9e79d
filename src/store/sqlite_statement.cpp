/*
 * Turns SQLite's C calls and result codes into owning handles, Result values and the Query run. A
 * Query remembers its first failure: a failed bind stops next() from stepping at all, and the
 * error comes out through run() or unlessFailed(). Callers can therefore chain binds and check
 * once at the end.
 */
#include "store/sqlite_statement.h"

#include <string>

namespace varnelo::store::sqlite {

StoreError lastError(sqlite3* db) {
    // The low byte is the primary code, so extended forms count as busy too: SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    return StoreError{sqlite3_errmsg(db), (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY};
}

Result<StatementHandle, StoreError> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // Only the first statement in `sql` is compiled, since no tail pointer is passed; batches
    // belong in execute.
    const int result = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    StatementHandle statement(raw);
    if (result != SQLITE_OK) return lastError(db);
    return statement;
}

Result<void, StoreError> execute(sqlite3* db, std::string_view sql) {
    // sqlite3_exec wants a terminated string; the SQL texts are short.
    const std::string terminated(sql);
    char* message = nullptr;
    // Execution stops at the first failing statement; earlier ones keep their effect unless a
    // surrounding transaction is rolled back.
    if (sqlite3_exec(db, terminated.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    StoreError error = lastError(db);
    if (message != nullptr) error.message = message;
    sqlite3_free(message);
    return error;
}

Query::~Query() {
    // A reset alone would keep the bindings for the next run. It also ends the validity of views
    // obtained from text() and blob().
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

Query& Query::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's text may go.
    noteBindResult(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Query& Query::bind(int index, std::int64_t value) {
    noteBindResult(sqlite3_bind_int64(statement_, index, value));
    return *this;
}

Query& Query::bindBlob(int index, std::span<const std::uint8_t> bytes) {
    noteBindResult(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

Query& Query::bindNull(int index) {
    noteBindResult(sqlite3_bind_null(statement_, index));
    return *this;
}

void Query::noteBindResult(int result) {
    if (result != SQLITE_OK && outcome_) {
        outcome_ = StoreError{sqlite3_errmsg(sqlite3_db_handle(statement_))};
    }
}

// Stop at the first false: stepping again after SQLITE_DONE would start the statement over.
bool Query::next() {
    if (!outcome_) return false;
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) outcome_ = lastError(sqlite3_db_handle(statement_));
    return false;
}

Result<void, StoreError> Query::run() {
    while (next()) {
    }
    return outcome_;
}

std::string_view Query::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (bytes == nullptr) return {};
    // The length is asked for after sqlite3_column_text, whose conversion can change the byte
    // count.
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::int64_t Query::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::span<const std::uint8_t> Query::blob(int column) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    // A zero-length blob arrives as a null pointer too; isNull tells it from NULL.
    if (bytes == nullptr) return {};
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

// Ask this before text(), integer() or blob(): once a read has converted the value, SQLite leaves
// the reported type undefined.
bool Query::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

}  // namespace varnelo::store::sqlite
