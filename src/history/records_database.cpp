#include "history/records_database.h"

#include <fmt/format.h>

#include <vector>

#include "platform/filesystem.h"
#include "records/connection.h"
#include "records/record_queries.h"
#include "records/schema.h"
#include "records/sqlite_statement.h"

// The one place besides import_staging.cpp that speaks the records module's
// result types; the rest of the command sees Failure.
namespace varnelo::history {

namespace {

using records::Connection;
using records::StoreError;
using records::sqlite::Query;

// Short enough that a page is read in about a millisecond, which is as long
// as the service's writes wait for one.
constexpr std::int64_t kPageSize = 1000;

constexpr std::string_view kCount = "SELECT count(*) FROM `download_records`";

constexpr std::string_view kPage =
    "SELECT `id`,`url`,`url_md5`,`filename`,`filepath`,`created_at` FROM `download_records`"
    " WHERE `id` > ?1 ORDER BY `id` LIMIT ?2";

constexpr std::string_view kHasTable =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'download_records' COLLATE NOCASE";

// The page cache of a run of lookups or a write, which go over much of the
// file: 64 MiB keeps the pages of the indexes at hand, and lets a write's
// changed pages (those of about 250,000 new records) wait for the commit
// instead of spilling into the file, which would take the exclusive lock
// early and keep the service's lookups out until the commit. The memory is
// taken only as the work needs it.
constexpr std::string_view kWorkingCache = "PRAGMA cache_size = -65536";

// NULL reads as "" everywhere else in the store, so here too.
constexpr std::string_view kRemoveUnchanged =
    "DELETE FROM `download_records` WHERE `id` = ?1 AND ifnull(`filepath`, '') = ?2"
    " AND ifnull(`created_at`, '') = ?3";

DownloadRecord recordAt(const Query& query) {
    return {static_cast<std::uint64_t>(query.integer(0)), std::string(query.text(1)), std::string(query.text(2)),
            std::string(query.text(3)), std::string(query.text(4)), std::string(query.text(5))};
}

std::optional<Failure> wrap(const RecordsDatabase& database, const std::optional<StoreError>& error) {
    if (!error) return std::nullopt;
    return database.failureOf(*error);
}

}  // namespace

RecordsDatabase::RecordsDatabase(std::string path, std::chrono::milliseconds busyTimeout,
                                 std::unique_ptr<Connection> connection)
    : path_(std::move(path)), busyTimeout_(busyTimeout), connection_(std::move(connection)) {}

RecordsDatabase::RecordsDatabase(RecordsDatabase&&) noexcept = default;
RecordsDatabase& RecordsDatabase::operator=(RecordsDatabase&&) noexcept = default;
RecordsDatabase::~RecordsDatabase() = default;

std::variant<RecordsDatabase, Failure> RecordsDatabase::connect(const std::string& path,
                                                                std::chrono::milliseconds busyTimeout) {
    auto opened = Connection::open(path, busyTimeout);
    if (auto* error = std::get_if<StoreError>(&opened)) {
        return Failure{fmt::format("cannot open the records database {}: {}", path, error->message)};
    }
    return RecordsDatabase(path, busyTimeout, std::move(std::get<std::unique_ptr<Connection>>(opened)));
}

std::variant<RecordsDatabase, Failure> RecordsDatabase::open(const std::string& path,
                                                             std::chrono::milliseconds busyTimeout) {
    if (!platform::exists(path)) {
        return Failure{fmt::format("there is no records database at {} (see db_path in the settings)", path)};
    }
    return connect(path, busyTimeout);
}

std::variant<RecordsDatabase, Failure> RecordsDatabase::openOrCreate(const std::string& path,
                                                                     std::chrono::milliseconds busyTimeout) {
    return connect(path, busyTimeout);
}

std::variant<RecordsDatabase, Failure> RecordsDatabase::openEmpty() {
    return connect(":memory:", std::chrono::milliseconds(0));
}

Failure RecordsDatabase::failureOf(const StoreError& error) const {
    if (error.locked) {
        return Failure{fmt::format("the records database {} stayed locked by another program for {:g} s",
                                   path_, static_cast<double>(busyTimeout_.count()) / 1000)};
    }
    return Failure{fmt::format("records database {}: {}", path_, error.message)};
}

std::variant<std::uint64_t, Failure> RecordsDatabase::count() {
    auto counted = connection_->withQuery(kCount, [&](Query& query) -> std::variant<std::uint64_t, StoreError> {
        if (query.next()) return static_cast<std::uint64_t>(query.integer(0));
        return query.error().value_or(StoreError{"no count"});
    });
    if (auto* error = std::get_if<StoreError>(&counted)) return failureOf(*error);
    return std::get<std::uint64_t>(counted);
}

std::variant<bool, Failure> RecordsDatabase::hasRecordsTable() {
    auto found = connection_->withQuery(kHasTable, [](Query& query) -> std::variant<bool, StoreError> {
        if (query.next()) return true;
        if (query.error()) return *query.error();
        return false;
    });
    if (auto* error = std::get_if<StoreError>(&found)) return failureOf(*error);
    return std::get<bool>(found);
}

std::optional<Failure> RecordsDatabase::forEachRecord(const std::function<bool(const DownloadRecord&)>& visit) {
    std::vector<DownloadRecord> page;
    page.reserve(kPageSize);
    std::int64_t after = 0;
    do {
        page.clear();
        // The query's end resets the statement, which ends the read.
        auto error = connection_->withQuery(kPage, [&](Query& query) {
            query.bind(1, after).bind(2, kPageSize);
            while (query.next()) page.push_back(recordAt(query));
            return query.error();
        });
        if (error) return failureOf(*error);
        for (const auto& record : page) {
            if (!visit(record)) return std::nullopt;
        }
        if (!page.empty()) after = static_cast<std::int64_t>(page.back().ID);
    } while (page.size() == static_cast<std::size_t>(kPageSize));
    return std::nullopt;
}

std::variant<std::optional<DownloadRecord>, Failure> RecordsDatabase::find(std::string_view key) {
    const records::FindResult found = records::findRecord(*connection_, key);
    if (const auto* error = std::get_if<StoreError>(&found)) return failureOf(*error);
    if (const auto* record = std::get_if<DownloadRecord>(&found)) return std::optional<DownloadRecord>(*record);
    return std::optional<DownloadRecord>();
}

std::optional<Failure> RecordsDatabase::useWorkingCache() {
    if (workingCache_) return std::nullopt;
    if (auto error = records::sqlite::execute(connection_->handle(), kWorkingCache)) return failureOf(*error);
    workingCache_ = true;
    return std::nullopt;
}

std::optional<Failure> RecordsDatabase::read(const std::function<std::optional<Failure>()>& work) {
    if (auto failure = useWorkingCache()) return failure;
    if (auto error = connection_->run("BEGIN")) return failureOf(*error);
    auto failure = work();
    // Ending a read cannot lose anything; its failure matters only as the
    // first report of a broken connection.
    if (auto error = connection_->run(failure ? "ROLLBACK" : "COMMIT"); error && !failure) failure = failureOf(*error);
    return failure;
}

std::optional<Failure> RecordsDatabase::write(const std::function<std::optional<Failure>(RecordsWriter&)>& work) {
    sqlite3* db = connection_->handle();
    if (auto failure = useWorkingCache()) return failure;
    auto begun = records::sqlite::Transaction::beginImmediate(db);
    if (auto* error = std::get_if<StoreError>(&begun)) return failureOf(*error);
    const auto hasTable = hasRecordsTable();
    if (const auto* failure = std::get_if<Failure>(&hasTable)) return *failure;
    if (!std::get<bool>(hasTable)) {
        if (auto error = records::migrateSchema(db)) return failureOf(*error);
    }
    RecordsWriter writer(*this);
    if (auto failure = work(writer)) return failure;
    // A commit that fails leaves the transaction to the guard, which rolls it back.
    return wrap(*this, std::get<records::sqlite::Transaction>(begun).commit());
}

std::optional<Failure> RecordsWriter::insert(const DownloadRecord& record) {
    return wrap(database_, records::insertRecord(*database_.connection_, record));
}

std::optional<Failure> RecordsWriter::update(std::uint64_t id, const DownloadRecord& record) {
    return wrap(database_, records::updateRecord(*database_.connection_, id, record));
}

std::variant<bool, Failure> RecordsWriter::removeUnchanged(const DownloadRecord& record) {
    Connection& connection = *database_.connection_;
    auto error = connection.withQuery(kRemoveUnchanged, [&](Query& query) {
        return query.bind(1, static_cast<std::int64_t>(record.ID))
            .bind(2, record.Filepath)
            .bind(3, record.CreatedAt)
            .run();
    });
    if (error) return database_.failureOf(*error);
    return sqlite3_changes(connection.handle()) > 0;
}

}  // namespace varnelo::history
