#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "records/connection.h"
#include "records/download_record.h"
#include "records/store_error.h"

namespace varnelo::records {

struct NotFound {};
using FindResult = std::variant<DownloadRecord, NotFound, StoreError>;

// The statements on `download_records`, each on the given connection.

// The record under `key`: the one with the smallest id, should an old file
// hold several.
FindResult findRecord(Connection& connection, std::string_view key);

// Stores a new record; `record.ID` is ignored and the next id assigned.
std::optional<StoreError> insertRecord(Connection& connection, const DownloadRecord& record);

// Gives the record with `id` the file name, path and time of `record`.
std::optional<StoreError> updateRecord(Connection& connection, std::uint64_t id, const DownloadRecord& record);

std::optional<StoreError> removeRecord(Connection& connection, std::uint64_t id);

}  // namespace varnelo::records
