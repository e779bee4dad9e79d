#pragma once

#include <functional>

#include "records_command/progress.h"
#include "records_command/records_database.h"

namespace varnelo::records_command {

// Every record of `database` to `visit`, as RecordsDatabase::forEachRecord
// gives them, with how far the walk has got shown as `what`; the progress
// line is gone when it returns.
Result<void> walkRecords(RecordsDatabase& database, const char* what, Progress& progress,
                         const std::function<bool(const DownloadRecord&)>& visit);

}  // namespace varnelo::records_command
