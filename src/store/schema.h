#pragma once

#include "result/result.h"
#include "store/store_error.h"

namespace varnelo::store {

class Connection;

// Brings the file's `download_records` schema up to what the store needs.
// A fresh file gets the table, then the unique index on `url_md5`, then the
// index on `url`. An existing table gets its missing columns; a column whose
// declared type, nullability or default differs is redefined by rebuilding
// the table with its rows; then a missing `url` index and a missing `url_md5`
// index are created, in that order. Nothing is dropped, and a file this
// program wrote is left exactly as it is.
Result<void, StoreError> migrateSchema(Connection& connection);

}  // namespace varnelo::store
