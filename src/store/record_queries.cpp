/*
 * Each function hands one fixed statement to the connection's withQuery together with a callback
 * that binds the arguments and runs it, so a failure in binding or stepping comes back in the
 * returned Result. A lookup turns its row into a DownloadRecord through recordAt; the writes step
 * to the end and report only success or failure.
 */
#include "store/record_queries.h"

#include <fmt/format.h>

#include <string>

namespace varnelo::store {

namespace {

using sqlite::Query;

// Statements are cached under their text, which lives as long as the program.
const std::string kFind =
    fmt::format("SELECT {} FROM `download_records` WHERE `url_md5` = ?1 ORDER BY `id` LIMIT 1", kRecordColumns);

constexpr std::string_view kInsert =
    "INSERT INTO `download_records` (`url`,`url_md5`,`filename`,`filepath`,`created_at`)"
    " VALUES (?1,?2,?3,?4,?5)";

// The URL and its key are left out, so an update never moves a record to another key.
constexpr std::string_view kUpdate =
    "UPDATE `download_records` SET `filename` = ?2, `filepath` = ?3, `created_at` = ?4 WHERE `id` = ?1";

constexpr std::string_view kRemove = "DELETE FROM `download_records` WHERE `id` = ?1";

}  // namespace

DownloadRecord recordAt(const Query& query) {
    // The indexes 0 to 5 follow kRecordColumns, so a change to either needs the same change in the
    // other. Each text is copied because the query's views end with its current row.
    return {static_cast<std::uint64_t>(query.integer(0)),
            std::string(query.text(1)),
            std::string(query.text(2)),
            std::string(query.text(3)),
            std::string(query.text(4)),
            std::string(query.text(5))};
}

FindResult findRecord(Connection& connection, std::string_view key) {
    return connection.withQuery(kFind, [&](Query& query) -> FindResult {
        query.bind(1, key);
        if (query.next()) return recordAt(query);
        return query.unlessFailed(std::optional<DownloadRecord>());
    });
}

Result<void, StoreError> insertRecord(Connection& connection, const DownloadRecord& record) {
    return connection.withQuery(kInsert, [&](Query& query) {
        return query.bind(1, record.Url)
            .bind(2, record.UrlMD5)
            .bind(3, record.Filename)
            .bind(4, record.Filepath)
            .bind(5, record.CreatedAt)
            .run();
    });
}

Result<void, StoreError> updateRecord(Connection& connection, std::uint64_t id, const DownloadRecord& record) {
    return connection.withQuery(kUpdate, [&](Query& query) {
        // An id without a row is no failure here: the statement changes nothing and still
        // succeeds.
        return query.bind(1, static_cast<std::int64_t>(id))
            .bind(2, record.Filename)
            .bind(3, record.Filepath)
            .bind(4, record.CreatedAt)
            .run();
    });
}

Result<void, StoreError> removeRecord(Connection& connection, std::uint64_t id) {
    return connection.withQuery(kRemove,
                                [&](Query& query) { return query.bind(1, static_cast<std::int64_t>(id)).run(); });
}

}  // namespace varnelo::store
