#include "records_command/records_database.h"

#include <fmt/format.h>

#include <vector>

#include "platform/filesystem.h"
#include "store/connection.h"
#include "store/record_queries.h"
#include "store/schema.h"
#include "store/sqlite_statement.h"
#include "store/transaction.h"

// The one place besides import_staging.cpp that sees the records module's
// StoreError; the rest of the command sees Failure.
namespace varnelo::records_command {

namespace {

using store::Connection;
using store::StoreError;
using store::Transaction;
using store::sqlite::Query;

// Short enough that a page is read in about a millisecond, which is as long
// as the service's writes wait for one.
constexpr std::int64_t kPageSize = 1000;

constexpr std::string_view kCount = "SELECT count(*) FROM `download_records`";

// Statements are cached under their text, which lives as long as the program.
const std::string kPage =
    fmt::format("SELECT {} FROM `download_records` WHERE `id` > ?1 ORDER BY `id` LIMIT ?2", store::kRecordColumns);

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

Result<void> wrap(const RecordsDatabase& database, const Result<void, StoreError>& outcome) {
    if (!outcome) return database.failureOf(outcome.error());
    return {};
}

}  // namespace

RecordsDatabase::RecordsDatabase(std::string path, std::chrono::milliseconds busyTimeout,
                                 std::unique_ptr<Connection> connection)
    : path_(std::move(path)), busyTimeout_(busyTimeout), connection_(std::move(connection)) {}

RecordsDatabase::RecordsDatabase(RecordsDatabase&&) noexcept = default;
RecordsDatabase& RecordsDatabase::operator=(RecordsDatabase&&) noexcept = default;
RecordsDatabase::~RecordsDatabase() = default;

Result<RecordsDatabase> RecordsDatabase::connect(const std::string& path, std::chrono::milliseconds busyTimeout) {
    auto opened = Connection::open(path, busyTimeout);
    if (!opened) return Failure{fmt::format("cannot open the records database {}: {}", path, opened.error().message)};
    return RecordsDatabase(path, busyTimeout, std::move(*opened));
}

Result<RecordsDatabase> RecordsDatabase::open(const std::string& path, std::chrono::milliseconds busyTimeout) {
    if (!platform::exists(path)) {
        return Failure{fmt::format("there is no records database at {} (see db_path in the settings)", path)};
    }
    return connect(path, busyTimeout);
}

Result<RecordsDatabase> RecordsDatabase::openOrCreate(const std::string& path, std::chrono::milliseconds busyTimeout) {
    return connect(path, busyTimeout);
}

Result<RecordsDatabase> RecordsDatabase::openEmpty() { return connect(":memory:", std::chrono::milliseconds(0)); }

Failure RecordsDatabase::failureOf(const StoreError& error) const {
    if (error.locked) {
        return Failure{fmt::format("the records database {} stayed locked by another program for {:g} s", path_,
                                   static_cast<double>(busyTimeout_.count()) / 1000)};
    }
    return Failure{fmt::format("records database {}: {}", path_, error.message)};
}

Result<std::uint64_t> RecordsDatabase::count() {
    auto counted = connection_->withQuery(kCount, [&](Query& query) -> Result<std::uint64_t, StoreError> {
        // count(*) gives its one row unless the query fails.
        if (query.next()) return static_cast<std::uint64_t>(query.integer(0));
        return query.unlessFailed(std::uint64_t{0});
    });
    if (!counted) return failureOf(counted.error());
    return *counted;
}

Result<bool> RecordsDatabase::hasRecordsTable() {
    auto found = connection_->withQuery(kHasTable, [](Query& query) -> Result<bool, StoreError> {
        if (query.next()) return true;
        return query.unlessFailed(false);
    });
    if (!found) return failureOf(found.error());
    return *found;
}

Result<void> RecordsDatabase::forEachRecord(const std::function<bool(const DownloadRecord&)>& visit) {
    std::vector<DownloadRecord> page;
    std::int64_t after = 0;
    do {
        // The query's end resets the statement, which ends the read.
        auto read = connection_->withQuery(kPage, [&](Query& query) {
            std::vector<DownloadRecord> records;
            records.reserve(kPageSize);
            query.bind(1, after).bind(2, kPageSize);
            while (query.next()) records.push_back(store::recordAt(query));
            return query.unlessFailed(std::move(records));
        });
        if (!read) return failureOf(read.error());
        page = std::move(*read);
        for (const auto& record : page) {
            if (!visit(record)) return {};
        }
        if (!page.empty()) after = static_cast<std::int64_t>(page.back().ID);
    } while (page.size() == static_cast<std::size_t>(kPageSize));
    return {};
}

Result<std::optional<DownloadRecord>> RecordsDatabase::find(std::string_view key) {
    store::FindResult found = store::findRecord(*connection_, key);
    if (!found) return failureOf(found.error());
    return std::move(*found);
}

Result<void> RecordsDatabase::useWorkingCache() {
    if (workingCache_) return {};
    if (auto set = store::sqlite::execute(connection_->handle(), kWorkingCache); !set) return failureOf(set.error());
    workingCache_ = true;
    return {};
}

Result<void> RecordsDatabase::inTransaction(const std::function<Result<void>()>& work) {
    auto begun = Transaction::begin(*connection_, Transaction::Behaviour::Deferred);
    if (!begun) return failureOf(begun.error());
    if (auto done = work(); !done) return done;
    return wrap(*this, begun->commit());
}

Result<void> RecordsDatabase::read(const std::function<Result<void>()>& work) {
    if (auto cached = useWorkingCache(); !cached) return cached;
    return inTransaction(work);
}

Result<void> RecordsDatabase::write(const std::function<Result<void>(RecordsWriter&)>& work) {
    if (auto cached = useWorkingCache(); !cached) return cached;
    auto begun = Transaction::begin(*connection_, Transaction::Behaviour::Immediate);
    if (!begun) return failureOf(begun.error());
    const auto hasTable = hasRecordsTable();
    if (!hasTable) return hasTable.error();
    if (!*hasTable) {
        if (auto migrated = store::migrateSchema(*connection_); !migrated) return failureOf(migrated.error());
    }
    RecordsWriter writer(*this);
    if (auto done = work(writer); !done) return done;
    // A commit that fails leaves the transaction to the guard, which rolls it back.
    return wrap(*this, begun->commit());
}

Result<void> RecordsWriter::insert(const DownloadRecord& record) {
    return wrap(database_, store::insertRecord(*database_.connection_, record));
}

Result<void> RecordsWriter::update(std::uint64_t id, const DownloadRecord& record) {
    return wrap(database_, store::updateRecord(*database_.connection_, id, record));
}

Result<bool> RecordsWriter::removeUnchanged(const DownloadRecord& record) {
    Connection& connection = *database_.connection_;
    auto removed = connection.withQuery(kRemoveUnchanged, [&](Query& query) {
        return query.bind(1, static_cast<std::int64_t>(record.ID))
            .bind(2, record.Filepath)
            .bind(3, record.CreatedAt)
            .run();
    });
    if (!removed) return database_.failureOf(removed.error());
    return sqlite3_changes(connection.handle()) > 0;
}

}  // namespace varnelo::records_command
