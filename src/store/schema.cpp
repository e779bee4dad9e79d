/*
 * Compares the `download_records` table found in a database file with the layout declared here and
 * applies the smallest change that makes them agree. Without a table, everything is created;
 * otherwise the columns are settled first, by ALTER TABLE where something is merely missing or by
 * a full rebuild where a declaration differs, and the indexes follow. What exists is read from
 * SQLite's own catalogue, so a second run finds nothing to do. Every step returns its error at
 * once, and the steps after it are not tried.
 */
#include "store/schema.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "store/sqlite_statement.h"
#include "store/transaction.h"
#include "text/ascii_case.h"

namespace varnelo::store {

namespace {

using sqlite::execute;
using sqlite::Query;
using sqlite::withQuery;
using text::asciiLower;
using text::equalsIgnoringAsciiCase;

constexpr std::string_view kTable = "download_records";

struct ColumnDefinition {
    std::string_view name;
    std::string_view type;
    bool primaryKey = false;  // and AUTOINCREMENT, so that ids are never reused
};

// The order here is the column order of a newly created table. None of these has a default or NOT
// NULL, which is why a missing one can be added to a table that already has rows.
constexpr std::array<ColumnDefinition, 6> kColumns{{
    {"id", "integer", true},
    {"url", "text"},
    {"url_md5", "text"},
    {"filename", "text"},
    {"filepath", "text"},
    {"created_at", "datetime"},
}};

struct IndexDefinition {
    std::string_view name;
    std::string_view sql;
};

constexpr IndexDefinition kUrlMd5Index{
    "idx_download_records_url_md5",
    "CREATE UNIQUE INDEX `idx_download_records_url_md5` ON `download_records`(`url_md5`)"};
constexpr IndexDefinition kUrlIndex{"idx_download_records_url",
                                    "CREATE INDEX `idx_download_records_url` ON `download_records`(`url`)"};

// A column as the table's stored statement declares it.
struct ExistingColumn {
    std::string name;
    std::string type;
    bool notNull = false;
    std::optional<std::string> defaultValue;
    bool primaryKey = false;
};

bool containsIgnoringAsciiCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [](char x, char y) { return asciiLower(x) == asciiLower(y); }) != text.end();
}

// A backtick inside the name is doubled, as SQL quoting requires: a`b becomes `a``b`. Names read
// from an existing file can hold any character, so they must pass through here before they go into
// a statement.
std::string quoted(std::string_view identifier) {
    std::string text = "`";
    for (char c : identifier) {
        text += c;
        if (c == '`') text += '`';
    }
    return text + "`";
}

// Gives, for example, "`id` integer PRIMARY KEY AUTOINCREMENT" or "`url` text". SQLite accepts
// AUTOINCREMENT only on an integer primary key, so the type of `id` cannot be changed freely.
std::string definitionOf(const ColumnDefinition& column) {
    std::string text = quoted(column.name) + " " + std::string(column.type);
    if (column.primaryKey) text += " PRIMARY KEY AUTOINCREMENT";
    return text;
}

// A column of no concern to the store, carried over as declared.
std::string definitionOf(const ExistingColumn& column) {
    // Membership in a primary key is not carried over: `id` takes that role in the new table, and
    // a table can have only one.
    std::string text = quoted(column.name);
    if (!column.type.empty()) text += " " + column.type;
    if (column.notNull) text += " NOT NULL";
    // SQLite reports a default as the text of its expression. The parentheses let a function call
    // or a calculation stand there as well as a plain literal.
    if (column.defaultValue) text += " DEFAULT (" + *column.defaultValue + ")";
    return text;
}

// With no extra columns, exactly the statement a fresh file gets.
std::string createTableSql(const std::vector<std::string>& extraDefinitions) {
    std::string sql = "CREATE TABLE " + quoted(kTable) + " (";
    for (const auto& column : kColumns) sql += definitionOf(column) + ",";
    for (const auto& definition : extraDefinitions) sql += definition + ",";
    // Each definition was appended with a comma, so the last character is one to overwrite;
    // kColumns is never empty, which guarantees it is there.
    sql.back() = ')';
    return sql;
}

// Ignores case because SQLite does so for column names: "URL" in an old table is the wanted `url`.
// The result points into kColumns and stays valid throughout the program.
const ColumnDefinition* wantedColumn(std::string_view name) {
    const auto found = std::find_if(kColumns.begin(), kColumns.end(),
                                    [&](const auto& column) { return equalsIgnoringAsciiCase(column.name, name); });
    return found == kColumns.end() ? nullptr : &*found;
}

// The stored CREATE statement of a table, if there is one by that name.
Result<std::optional<std::string>, StoreError> tableStatement(sqlite3* db, std::string_view table) {
    // SQLite keeps the table name in the case it was created with but treats names as equal
    // regardless of case, hence NOCASE.
    return withQuery(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
                     [&](Query& query) -> Result<std::optional<std::string>, StoreError> {
                         query.bind(1, table);
                         if (query.next()) return std::optional<std::string>(query.text(0));
                         return query.unlessFailed(std::optional<std::string>());
                     });
}

Result<std::vector<ExistingColumn>, StoreError> existingColumns(sqlite3* db) {
    return withQuery(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)",
                     [&](Query& query) -> Result<std::vector<ExistingColumn>, StoreError> {
                         query.bind(1, kTable);
                         std::vector<ExistingColumn> columns;
                         while (query.next()) {
                             ExistingColumn column{std::string(query.text(0)), std::string(query.text(1)),
                                                   query.integer(2) != 0, std::nullopt, query.integer(4) != 0};
                             // A NULL here means that no default was declared, which text() alone
                             // would turn into an empty string and so into a declared default.
                             if (!query.isNull(3)) column.defaultValue = std::string(query.text(3));
                             columns.push_back(std::move(column));
                         }
                         return query.unlessFailed(std::move(columns));
                     });
}

// With "TEXT" declared for `url`, the column matches; with "varchar(32)" it does not, and the
// table is rebuilt. An `id` declared "integer PRIMARY KEY" without AUTOINCREMENT also fails to
// match, since SQLite could then hand out the id of a deleted row again.
bool matches(const ExistingColumn& existing, const ColumnDefinition& wanted, std::string_view tableSql) {
    // SQLite keeps no trace of AUTOINCREMENT other than the statement's text.
    return equalsIgnoringAsciiCase(existing.type, wanted.type) && !existing.notNull && !existing.defaultValue &&
           existing.primaryKey == wanted.primaryKey &&
           (!wanted.primaryKey || containsIgnoringAsciiCase(tableSql, "AUTOINCREMENT"));
}

Result<void, StoreError> createSchema(sqlite3* db) {
    // The table comes first because the indexes refer to it. If an index fails, the table already
    // made stays, and the next migration takes the path for an existing table and adds what is
    // missing.
    for (const std::string& sql : {createTableSql({}), std::string(kUrlMd5Index.sql), std::string(kUrlIndex.sql)}) {
        if (auto created = execute(db, sql); !created) return created;
    }
    return {};
}

// The indexes and triggers that go when the table is dropped.
Result<std::vector<std::string>, StoreError> dependentStatements(sqlite3* db) {
    // Indexes that SQLite makes itself for a constraint have a NULL `sql`; they are left out
    // because there is no statement to run again for them.
    return withQuery(db,
                     "SELECT sql FROM sqlite_master WHERE tbl_name = ?1 COLLATE NOCASE"
                     " AND type IN ('index', 'trigger') AND sql IS NOT NULL ORDER BY rowid",
                     [&](Query& query) -> Result<std::vector<std::string>, StoreError> {
                         query.bind(1, kTable);
                         std::vector<std::string> statements;
                         while (query.next()) statements.emplace_back(query.text(0));
                         return query.unlessFailed(std::move(statements));
                     });
}

// The highest id the table ever handed out, if it kept count.
Result<std::optional<std::int64_t>, StoreError> lastIssuedId(sqlite3* db) {
    // SQLite creates `sqlite_sequence` only with the first AUTOINCREMENT table, and selecting from
    // it before then would fail, so its existence is checked first.
    auto sequenceTable = tableStatement(db, "sqlite_sequence");
    if (!sequenceTable) return sequenceTable.error();
    if (!*sequenceTable) return std::nullopt;
    return withQuery(db, "SELECT seq FROM sqlite_sequence WHERE name = ?1",
                     [&](Query& query) -> Result<std::optional<std::int64_t>, StoreError> {
                         query.bind(1, kTable);
                         if (query.next()) return std::optional<std::int64_t>(query.integer(0));
                         return query.unlessFailed(std::optional<std::int64_t>());
                     });
}

// Copying the rows back sets the counter to the highest surviving id; ids of
// rows deleted before the rebuild must not come back.
Result<void, StoreError> keepLastIssuedId(sqlite3* db, std::int64_t lastId) {
    // Two statements cover both states after the copy: the insert supplies a counter row when
    // there is none, and the update raises an existing one but never lowers it. If the last id was
    // 12 and the highest surviving row has 9, the insert does nothing, the update turns 9 into 12,
    // and the next record gets 13.
    auto inserted = withQuery(db,
                              "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS"
                              " (SELECT 1 FROM sqlite_sequence WHERE name = ?1)",
                              [&](Query& query) { return query.bind(1, kTable).bind(2, lastId).run(); });
    if (!inserted) return inserted;
    return withQuery(db, "UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1 AND seq < ?2",
                     [&](Query& query) { return query.bind(1, kTable).bind(2, lastId).run(); });
}

// SQLite cannot change a column in place. The table is dropped and created
// anew under its own name (renaming a table would rewrite its stored
// statement), with the rows, any further columns, indexes and triggers kept.
Result<void, StoreError> rebuildTable(Connection& connection, const std::vector<ExistingColumn>& existing) {
    sqlite3* db = connection.handle();
    // Immediate takes the write lock now, so no other program can change the triggers, indexes,
    // counter or rows between the reads below and the drop. An early return leaves the transaction
    // uncommitted, and its guard rolls everything back.
    auto transaction = Transaction::begin(connection, Transaction::Behaviour::Immediate);
    if (!transaction) return transaction.error();
    auto dependents = dependentStatements(db);
    if (!dependents) return dependents.error();
    // Must be read before the drop, which removes the table's counter row along with the table.
    auto lastId = lastIssuedId(db);
    if (!lastId) return lastId.error();

    std::vector<std::string> extraDefinitions;
    std::string copiedColumns;
    // For a table with `id`, `url` and `note`, only `note` becomes an extra definition, while all
    // three are copied. A wanted column the old table lacks is not in the copy list: it comes out
    // NULL, or, for `id`, numbered afresh.
    for (const auto& column : existing) {
        if (wantedColumn(column.name) == nullptr) extraDefinitions.push_back(definitionOf(column));
        if (!copiedColumns.empty()) copiedColumns += ',';
        copiedColumns += quoted(column.name);
    }
    // The rows wait in a temporary table because the old table must be gone before its name can be
    // used again. Both sides of the copy name their columns, as the new table may order them
    // differently from the old one.
    const std::string steps[] = {
        "CREATE TEMP TABLE `download_records_rebuild` AS SELECT * FROM main.`download_records`",
        "DROP TABLE main.`download_records`",
        createTableSql(extraDefinitions),
        "INSERT INTO main.`download_records` (" + copiedColumns + ") SELECT " + copiedColumns +
            " FROM temp.`download_records_rebuild`",
        "DROP TABLE temp.`download_records_rebuild`",
    };
    for (const auto& sql : steps) {
        if (auto done = execute(db, sql); !done) return done;
    }
    if (const auto id = *lastId) {
        if (auto kept = keepLastIssuedId(db, *id); !kept) return kept;
    }
    // Only now, after the rows are back: a restored insert trigger would otherwise fire for every
    // copied row.
    for (const auto& sql : *dependents) {
        if (auto restored = execute(db, sql); !restored) return restored;
    }
    return transaction->commit();
}

// If only `filepath` is missing, one ALTER TABLE adds it and existing rows read NULL there. A
// single mismatch in any column, or a missing `id`, leads to a rebuild instead.
Result<void, StoreError> alignColumns(Connection& connection, std::string_view tableSql) {
    sqlite3* db = connection.handle();
    auto columns = existingColumns(db);
    if (!columns) return columns.error();
    const auto& existing = *columns;

    std::vector<const ColumnDefinition*> missing;
    bool rebuild = false;
    for (const auto& wanted : kColumns) {
        const auto found = std::find_if(existing.begin(), existing.end(), [&](const auto& column) {
            return equalsIgnoringAsciiCase(column.name, wanted.name);
        });
        if (found != existing.end()) {
            rebuild = rebuild || !matches(*found, wanted, tableSql);
        } else if (wanted.primaryKey) {
            rebuild = true;  // a primary key cannot be added to a table
        } else {
            missing.push_back(&wanted);
        }
    }
    // The missing columns need no separate step here, because the rebuilt table declares all of
    // kColumns.
    if (rebuild) return rebuildTable(connection, existing);
    for (const auto* column : missing) {
        if (auto added = execute(db, "ALTER TABLE " + quoted(kTable) + " ADD COLUMN " + definitionOf(*column));
            !added) {
            return added;
        }
    }
    return {};
}

// Goes by the index's name and table alone; its columns and uniqueness are not compared.
Result<bool, StoreError> hasIndex(sqlite3* db, std::string_view name) {
    return withQuery(db,
                     "SELECT 1 FROM sqlite_master WHERE type = 'index'"
                     " AND name = ?1 COLLATE NOCASE AND tbl_name = ?2 COLLATE NOCASE",
                     [&](Query& query) -> Result<bool, StoreError> {
                         query.bind(1, name).bind(2, kTable);
                         if (query.next()) return true;
                         return query.unlessFailed(false);
                     });
}

Result<void, StoreError> addMissingIndexes(sqlite3* db) {
    // The plain index goes first, so it is in place even if the unique one is refused because two
    // rows share a `url_md5`.
    for (const auto& index : {kUrlIndex, kUrlMd5Index}) {
        auto present = hasIndex(db, index.name);
        if (!present) return present.error();
        if (*present) continue;
        if (auto created = execute(db, index.sql); !created) return created;
    }
    return {};
}

}  // namespace

Result<void, StoreError> migrateSchema(Connection& connection) {
    sqlite3* db = connection.handle();
    auto table = tableStatement(db, kTable);
    if (!table) return table.error();
    const auto& tableSql = *table;
    if (!tableSql) return createSchema(db);
    // Columns come before indexes, since an index on a column the table still lacks could not be
    // created. Indexes that a rebuild restored are found by name and not made twice.
    if (auto aligned = alignColumns(connection, *tableSql); !aligned) return aligned;
    return addMissingIndexes(db);
}

}  // namespace varnelo::store
