#include "records/store.h"

#include "records/connection_pool.h"
#include "records/schema.h"

namespace varnelo::records {

namespace {

using sqlite::Query;

constexpr std::string_view kFind =
    "SELECT `id`,`url`,`url_md5`,`filename`,`filepath`,`created_at` FROM `download_records`"
    " WHERE `url_md5` = ?1 ORDER BY `id` LIMIT 1";

// Each write is one statement and so, in autocommit, a transaction of its own.
// The check-then-write of a request is not atomic; the conflict clauses make
// the write land on the record that is there by the time it runs.
constexpr std::string_view kInsert =
    "INSERT INTO `download_records` (`url`,`url_md5`,`filename`,`filepath`,`created_at`)"
    " VALUES (?1,?2,?3,?4,?5)"
    " ON CONFLICT (`url_md5`) DO UPDATE SET `filename` = excluded.`filename`,"
    " `filepath` = excluded.`filepath`, `created_at` = excluded.`created_at`";

constexpr std::string_view kUpdate =
    "INSERT INTO `download_records` (`id`,`url`,`url_md5`,`filename`,`filepath`,`created_at`)"
    " VALUES (?1,?2,?3,?4,?5,?6)"
    " ON CONFLICT (`id`) DO UPDATE SET `url` = excluded.`url`, `url_md5` = excluded.`url_md5`,"
    " `filename` = excluded.`filename`, `filepath` = excluded.`filepath`,"
    " `created_at` = excluded.`created_at`"
    " ON CONFLICT (`url_md5`) DO UPDATE SET `filename` = excluded.`filename`,"
    " `filepath` = excluded.`filepath`, `created_at` = excluded.`created_at`";

constexpr std::string_view kRemove = "DELETE FROM `download_records` WHERE `id` = ?1";

// Runs `operation` on a pooled connection; a connection that cannot be had
// is the operation's failure.
template <typename Operation>
auto withConnection(ConnectionPool& pool, Operation&& operation)
    -> decltype(operation(std::declval<Connection&>())) {
    auto lease = pool.acquire();
    if (auto* error = std::get_if<StoreError>(&lease)) return std::move(*error);
    return operation(*std::get<ConnectionPool::Lease>(lease));
}

}  // namespace

std::variant<Store, StoreError> Store::open(const std::string& path, StoreOptions options) {
    auto first = Connection::open(path, options.busyTimeout);
    if (auto* error = std::get_if<StoreError>(&first)) return std::move(*error);
    return Store(std::make_unique<ConnectionPool>(path, options.busyTimeout,
                                                  std::move(std::get<std::unique_ptr<Connection>>(first))),
                 options.busyTimeout);
}

Store::Store(std::unique_ptr<ConnectionPool> pool, std::chrono::milliseconds busyTimeout)
    : pool_(std::move(pool)), busyTimeout_(busyTimeout), writeTurn_(std::make_unique<std::timed_mutex>()) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

std::optional<StoreError> Store::migrate() {
    return withConnection(*pool_, [](Connection& connection) -> std::optional<StoreError> {
        return migrateSchema(connection.handle());
    });
}

FindResult Store::find(std::string_view key) {
    return withConnection(*pool_, [&](Connection& connection) {
        return connection.withQuery(kFind, [&](Query& query) -> FindResult {
            query.bind(1, key);
            if (query.next()) {
                return DownloadRecord{static_cast<std::uint64_t>(query.integer(0)),
                                      std::string(query.text(1)),
                                      std::string(query.text(2)),
                                      std::string(query.text(3)),
                                      std::string(query.text(4)),
                                      std::string(query.text(5))};
            }
            if (query.error()) return *query.error();
            return NotFound{};
        });
    });
}

std::optional<StoreError> Store::write(
    const std::function<std::optional<StoreError>(Connection&)>& operation) {
    std::unique_lock turn(*writeTurn_, std::defer_lock);
    if (!turn.try_lock_for(busyTimeout_)) return StoreError{"database is locked"};
    return withConnection(*pool_, operation);
}

std::optional<StoreError> Store::insert(const DownloadRecord& record) {
    return write([&](Connection& connection) {
        return connection.withQuery(kInsert, [&](Query& query) {
            return query.bind(1, record.Url)
                .bind(2, record.UrlMD5)
                .bind(3, record.Filename)
                .bind(4, record.Filepath)
                .bind(5, record.CreatedAt)
                .run();
        });
    });
}

std::optional<StoreError> Store::update(const DownloadRecord& record) {
    return write([&](Connection& connection) {
        return connection.withQuery(kUpdate, [&](Query& query) {
            return query.bind(1, static_cast<std::int64_t>(record.ID))
                .bind(2, record.Url)
                .bind(3, record.UrlMD5)
                .bind(4, record.Filename)
                .bind(5, record.Filepath)
                .bind(6, record.CreatedAt)
                .run();
        });
    });
}

std::optional<StoreError> Store::remove(std::uint64_t id) {
    return write([&](Connection& connection) {
        return connection.withQuery(kRemove, [&](Query& query) {
            return query.bind(1, static_cast<std::int64_t>(id)).run();
        });
    });
}

}  // namespace varnelo::records
