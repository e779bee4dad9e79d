#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "result/result.h"
#include "store/connection.h"
#include "store/download_record.h"
#include "store/store_error.h"

namespace varnelo::store {

// A lookup's outcome: the record, nothing when the key has none, or why the
// lookup failed.
using FindResult = Result<std::optional<DownloadRecord>, StoreError>;

// The columns a record is read from, in the order recordAt takes them: a
// query that reads records selects these first.
inline constexpr std::string_view kRecordColumns = "`id`,`url`,`url_md5`,`filename`,`filepath`,`created_at`";

// The record in the current row of a query that selects kRecordColumns.
DownloadRecord recordAt(const sqlite::Query& query);

// The statements on `download_records`, each on the given connection.

// The record under `key`: the one with the smallest id, should an old file
// hold several.
FindResult findRecord(Connection& connection, std::string_view key);

// Stores a new record; `record.ID` is ignored and the next id assigned.
Result<void, StoreError> insertRecord(Connection& connection, const DownloadRecord& record);

// Gives the record with `id` the file name, path and time of `record`.
Result<void, StoreError> updateRecord(Connection& connection, std::uint64_t id, const DownloadRecord& record);

Result<void, StoreError> removeRecord(Connection& connection, std::uint64_t id);

}  // namespace varnelo::store
