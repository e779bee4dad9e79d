/*
 * Holds an import's lines in temporary tables, so that choosing between them is left to SQL and
 * memory holds one page at a time. After create(), lines are staged or rejected between begin()
 * and commit(); chooseWinners() then keeps one line per URL hash. The winner pages let the caller
 * mark candidates, which the candidate pages give back afterwards. The tables are linked by line
 * number, which must be unique and above 0.
 */
#include "history/import_staging.h"

#include <vector>

#include "records/connection.h"

// With records_database.cpp, the one place that speaks the records module's
// result types.
namespace varnelo::history {

namespace {

using records::StoreError;
using records::sqlite::Query;

// Bounds the memory a page takes, and how many rows a visitor handles in one call.
constexpr std::int64_t kPageSize = 1000;

// Temporary tables belong to this connection alone and vanish with it, so the records file gains
// no tables. A NULL reason marks a usable line; the other two tables hold only line numbers that
// point into import_lines.
constexpr std::string_view kCreateTables =
    "CREATE TEMP TABLE import_lines (line INTEGER PRIMARY KEY, url TEXT, url_md5 TEXT, filename TEXT,"
    " filepath TEXT, created_at TEXT, instant INTEGER, reason TEXT);"
    "CREATE TEMP TABLE import_winners (line INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE import_candidates (line INTEGER PRIMARY KEY)";
constexpr std::string_view kStage =
    "INSERT INTO temp.import_lines (line, url, url_md5, filename, filepath, created_at, instant)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Leaves the record's columns NULL; the reason alone keeps the line out of the choice of winners.
constexpr std::string_view kReject = "INSERT INTO temp.import_lines (line, reason) VALUES (?1, ?2)";
constexpr std::string_view kChooseWinners =
    "INSERT INTO temp.import_winners (line) SELECT line FROM (SELECT line, row_number() OVER"
    " (PARTITION BY url_md5 ORDER BY instant DESC, line) AS rank FROM temp.import_lines WHERE reason IS NULL)"
    " WHERE rank = 1";
constexpr std::string_view kMarkCandidate = "INSERT INTO temp.import_candidates (line) VALUES (?1)";
// Each page starts after the last line seen, not at an offset, so the primary key leads straight
// to it and earlier rows are not walked again.
constexpr std::string_view kWinnerPage =
    "SELECT l.line, url, url_md5, filename, filepath, created_at, instant FROM temp.import_winners AS w"
    " JOIN temp.import_lines AS l USING (line) WHERE w.line > ?1 ORDER BY w.line LIMIT ?2";
constexpr std::string_view kCandidatePage =
    "SELECT l.line, url, url_md5, filename, filepath, created_at, instant FROM temp.import_candidates AS c"
    " JOIN temp.import_lines AS l USING (line) WHERE c.line > ?1 ORDER BY c.line LIMIT ?2";
constexpr std::string_view kRejectedPage =
    "SELECT line, reason FROM temp.import_lines WHERE reason IS NOT NULL AND line > ?1 ORDER BY line LIMIT ?2";

}  // namespace

std::variant<ImportStaging, Failure> ImportStaging::create(RecordsDatabase& database) {
    // Keeps a pointer to the database, which must therefore outlive the staging object.
    ImportStaging staging(database);
    if (auto error = records::sqlite::execute(database.connection().handle(), kCreateTables)) {
        return database.failureOf(*error);
    }
    return staging;
}

std::optional<Failure> ImportStaging::run(std::string_view sql) {
    if (auto error = database_->connection().run(sql)) return database_->failureOf(*error);
    return std::nullopt;
}

// One transaction around all staged lines spares a commit for each insert.
std::optional<Failure> ImportStaging::begin() { return run("BEGIN"); }
std::optional<Failure> ImportStaging::commit() { return run("COMMIT"); }

std::optional<Failure> ImportStaging::stage(std::uint64_t line, const IncomingRecord& incoming) {
    const DownloadRecord& record = incoming.record;
    auto error = database_->connection().withQuery(kStage, [&](Query& query) {
        return query.bind(1, static_cast<std::int64_t>(line))
            .bind(2, record.Url)
            .bind(3, record.UrlMD5)
            .bind(4, record.Filename)
            .bind(5, record.Filepath)
            .bind(6, record.CreatedAt)
            .bind(7, static_cast<std::int64_t>(incoming.instant.time_since_epoch().count()))
            .run();
    });
    if (error) return database_->failureOf(*error);
    return std::nullopt;
}

std::optional<Failure> ImportStaging::reject(std::uint64_t line, std::string_view reason) {
    auto error = database_->connection().withQuery(kReject, [&](Query& query) {
        return query.bind(1, static_cast<std::int64_t>(line)).bind(2, reason).run();
    });
    if (error) return database_->failureOf(*error);
    return std::nullopt;
}

std::variant<std::uint64_t, Failure> ImportStaging::chooseWinners() {
    if (auto failure = run(kChooseWinners)) return *failure;
    // Counts the rows of the latest INSERT on this connection, so it must be read before another
    // write. It equals the number of different URL hashes among the usable lines.
    return static_cast<std::uint64_t>(sqlite3_changes(database_->connection().handle()));
}

// The line is the table's primary key: marking the same one twice is an error.
std::optional<Failure> ImportStaging::markCandidate(std::uint64_t line) {
    auto error = database_->connection().withQuery(kMarkCandidate, [&](Query& query) {
        return query.bind(1, static_cast<std::int64_t>(line)).run();
    });
    if (error) return database_->failureOf(*error);
    return std::nullopt;
}

// Reads a page in full, ends the query, then calls the visitor, which may thus write through the
// same connection. A short page ends the loop: 2500 rows come as 1000, 1000 and 500. With 2000
// rows a third query finds nothing, and the visitor is not called for it. A failure from the
// visitor stops the walk and is returned.
std::optional<Failure> ImportStaging::forEachPage(std::string_view sql, const Visit& visit) {
    std::vector<StagedRecord> page;
    do {
        // Taken before the page is cleared. The first page starts after 0.
        const std::int64_t after = page.empty() ? 0 : static_cast<std::int64_t>(page.back().line);
        page.clear();
        auto error = database_->connection().withQuery(sql, [&](Query& query) {
            query.bind(1, after).bind(2, kPageSize);
            while (query.next()) {
                // The texts are copied, as the row's own do not outlast the next step. The
                // record's ID is 0 because a staged line has none from the store; the columns
                // follow the order of both page queries.
                page.push_back(StagedRecord{
                    static_cast<std::uint64_t>(query.integer(0)),
                    IncomingRecord{DownloadRecord{0, std::string(query.text(1)), std::string(query.text(2)),
                                                  std::string(query.text(3)), std::string(query.text(4)),
                                                  std::string(query.text(5))},
                                   Instant(std::chrono::nanoseconds(query.integer(6)))}});
            }
            return query.error();
        });
        if (error) return database_->failureOf(*error);
        if (page.empty()) break;
        if (auto failure = visit(page)) return failure;
    } while (page.size() == static_cast<std::size_t>(kPageSize));
    return std::nullopt;
}

std::optional<Failure> ImportStaging::forEachWinnerPage(const Visit& visit) { return forEachPage(kWinnerPage, visit); }

std::optional<Failure> ImportStaging::forEachCandidatePage(const Visit& visit) {
    return forEachPage(kCandidatePage, visit);
}

// Pages in the same way over the refused lines, in line order. This visitor returns nothing, so
// only a database error can end the walk early.
std::optional<Failure> ImportStaging::forEachRejected(
    const std::function<void(std::uint64_t, std::string_view)>& visit) {
    std::vector<std::pair<std::uint64_t, std::string>> page;
    do {
        const std::int64_t after = page.empty() ? 0 : static_cast<std::int64_t>(page.back().first);
        page.clear();
        auto error = database_->connection().withQuery(kRejectedPage, [&](Query& query) {
            query.bind(1, after).bind(2, kPageSize);
            while (query.next()) page.emplace_back(static_cast<std::uint64_t>(query.integer(0)), query.text(1));
            return query.error();
        });
        if (error) return database_->failureOf(*error);
        for (const auto& [line, reason] : page) visit(line, reason);
    } while (page.size() == static_cast<std::size_t>(kPageSize));
    return std::nullopt;
}

}  // namespace varnelo::history
