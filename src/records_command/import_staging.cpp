/*
 * Keeps the lines of an import in temporary tables and hands them back in pages, in line order.
 * Accepted and refused lines share one table, told apart by whether a reason is set; two more
 * tables hold only line numbers, of winners and of candidates, and are joined to the first when
 * read. The steps build on each other: lines are staged, winners chosen, candidates marked while
 * the winners are paged, then the candidates paged. A StoreError goes through the database's
 * failureOf before it leaves.
 */
#include "records_command/import_staging.h"

#include <vector>

#include "store/connection.h"

// With records_database.cpp, the one place that sees the records module's
// StoreError.
namespace varnelo::records_command {

namespace {

using store::StoreError;
using store::sqlite::Query;

// Serves both as the LIMIT of a query and as the sign of the last page: one with fewer rows ends
// the loops below.
constexpr std::int64_t kPageSize = 1000;

// There is no IF NOT EXISTS, so a second create on a connection that still has these tables fails.
// The primary key refuses a line number staged twice.
constexpr std::string_view kCreateTables =
    "CREATE TEMP TABLE import_lines (line INTEGER PRIMARY KEY, url TEXT, url_md5 TEXT, filename TEXT,"
    " filepath TEXT, created_at TEXT, instant INTEGER, reason TEXT);"
    "CREATE TEMP TABLE import_winners (line INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE import_candidates (line INTEGER PRIMARY KEY)";
constexpr std::string_view kStage =
    "INSERT INTO temp.import_lines (line, url, url_md5, filename, filepath, created_at, instant)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kReject = "INSERT INTO temp.import_lines (line, reason) VALUES (?1, ?2)";
constexpr std::string_view kChooseWinners =
    "INSERT INTO temp.import_winners (line) SELECT line FROM (SELECT line, row_number() OVER"
    " (PARTITION BY url_md5 ORDER BY instant DESC, line) AS rank FROM temp.import_lines WHERE reason IS NULL)"
    " WHERE rank = 1";
constexpr std::string_view kMarkCandidate = "INSERT INTO temp.import_candidates (line) VALUES (?1)";
// Continues after the last line seen rather than by OFFSET, so a later page does not step again
// over the rows before it.
constexpr std::string_view kWinnerPage =
    "SELECT l.line, url, url_md5, filename, filepath, created_at, instant FROM temp.import_winners AS w"
    " JOIN temp.import_lines AS l USING (line) WHERE w.line > ?1 ORDER BY w.line LIMIT ?2";
constexpr std::string_view kCandidatePage =
    "SELECT l.line, url, url_md5, filename, filepath, created_at, instant FROM temp.import_candidates AS c"
    " JOIN temp.import_lines AS l USING (line) WHERE c.line > ?1 ORDER BY c.line LIMIT ?2";
constexpr std::string_view kRejectedPage =
    "SELECT line, reason FROM temp.import_lines WHERE reason IS NOT NULL AND line > ?1 ORDER BY line LIMIT ?2";

}  // namespace

Result<ImportStaging> ImportStaging::create(RecordsDatabase& database) {
    ImportStaging staging(database);
    if (auto created = store::sqlite::execute(database.connection().handle(), kCreateTables); !created) {
        return database.failureOf(created.error());
    }
    return staging;
}

Result<void> ImportStaging::run(std::string_view sql) {
    if (auto done = database_->connection().run(sql); !done) return database_->failureOf(done.error());
    return {};
}

Result<void> ImportStaging::stage(std::uint64_t line, const IncomingRecord& incoming) {
    const DownloadRecord& record = incoming.record;
    auto staged = database_->connection().withQuery(kStage, [&](Query& query) {
        // The instant goes in as a bare integer count and forEachPage reads it back as
        // nanoseconds, so both places must keep the same unit.
        return query.bind(1, static_cast<std::int64_t>(line))
            .bind(2, record.Url)
            .bind(3, record.UrlMD5)
            .bind(4, record.Filename)
            .bind(5, record.Filepath)
            .bind(6, record.CreatedAt)
            .bind(7, static_cast<std::int64_t>(incoming.instant.time_since_epoch().count()))
            .run();
    });
    if (!staged) return database_->failureOf(staged.error());
    return {};
}

Result<void> ImportStaging::reject(std::uint64_t line, std::string_view reason) {
    auto rejected = database_->connection().withQuery(
        kReject, [&](Query& query) { return query.bind(1, static_cast<std::int64_t>(line)).bind(2, reason).run(); });
    if (!rejected) return database_->failureOf(rejected.error());
    return {};
}

Result<std::uint64_t> ImportStaging::chooseWinners() {
    if (auto chosen = run(kChooseWinners); !chosen) return chosen.error();
    // sqlite3_changes tells of the latest finished INSERT, UPDATE or DELETE on the connection, so
    // no other may run between the choice and this line.
    return static_cast<std::uint64_t>(sqlite3_changes(database_->connection().handle()));
}

Result<void> ImportStaging::markCandidate(std::uint64_t line) {
    auto marked = database_->connection().withQuery(
        kMarkCandidate, [&](Query& query) { return query.bind(1, static_cast<std::int64_t>(line)).run(); });
    if (!marked) return database_->failureOf(marked.error());
    return {};
}

// With 2500 rows, visit gets 1000, 1000 and 500, and the short page ends the loop. With exactly
// 2000, a third query comes back empty and the loop stops before visit, which therefore never sees
// an empty page.
Result<void> ImportStaging::forEachPage(std::string_view sql, const Visit& visit) {
    std::vector<StagedRecord> page;
    do {
        // LineReader numbers lines from 1, so 0 stands before the first. The previous page has to
        // live until here, as its last line is where the next one begins.
        const std::int64_t after = page.empty() ? 0 : static_cast<std::int64_t>(page.back().line);
        auto read = database_->connection().withQuery(sql, [&](Query& query) {
            std::vector<StagedRecord> staged;
            query.bind(1, after).bind(2, kPageSize);
            while (query.next()) {
                staged.push_back(
                    StagedRecord{static_cast<std::uint64_t>(query.integer(0)),
                                 IncomingRecord{DownloadRecord{0, std::string(query.text(1)),
                                                               std::string(query.text(2)), std::string(query.text(3)),
                                                               std::string(query.text(4)), std::string(query.text(5))},
                                                Instant(std::chrono::nanoseconds(query.integer(6)))}});
            }
            return query.unlessFailed(std::move(staged));
        });
        if (!read) return database_->failureOf(read.error());
        page = std::move(*read);
        if (page.empty()) break;
        if (auto visited = visit(page); !visited) return visited;
    } while (page.size() == static_cast<std::size_t>(kPageSize));
    return {};
}

Result<void> ImportStaging::forEachWinnerPage(const Visit& visit) { return forEachPage(kWinnerPage, visit); }

Result<void> ImportStaging::forEachCandidatePage(const Visit& visit) { return forEachPage(kCandidatePage, visit); }

Result<void> ImportStaging::forEachRejected(const std::function<void(std::uint64_t, std::string_view)>& visit) {
    std::vector<std::pair<std::uint64_t, std::string>> page;
    do {
        const std::int64_t after = page.empty() ? 0 : static_cast<std::int64_t>(page.back().first);
        auto read = database_->connection().withQuery(kRejectedPage, [&](Query& query) {
            std::vector<std::pair<std::uint64_t, std::string>> rejected;
            query.bind(1, after).bind(2, kPageSize);
            while (query.next()) rejected.emplace_back(static_cast<std::uint64_t>(query.integer(0)), query.text(1));
            return query.unlessFailed(std::move(rejected));
        });
        if (!read) return database_->failureOf(read.error());
        page = std::move(*read);
        // An empty page needs no check here: nothing is visited and its size ends the loop.
        for (const auto& [line, reason] : page) visit(line, reason);
    } while (page.size() == static_cast<std::size_t>(kPageSize));
    return {};
}

}  // namespace varnelo::records_command
