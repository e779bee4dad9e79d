#pragma once

#include <functional>

#include "history/progress.h"
#include "history/records_database.h"

namespace varnelo::history {

// Every record of `database` to `visit`, as RecordsDatabase::forEachRecord
// gives them, with how far the walk has got shown as `what`; the progress
// line is gone when it returns.
Result<void> walkRecords(RecordsDatabase& database, const char* what, Progress& progress,
                         const std::function<bool(const DownloadRecord&)>& visit);

}  // namespace varnelo::history
