#pragma once

#include <vector>

#include "history/progress.h"
#include "history/records_database.h"
#include "result/result.h"

namespace varnelo::history {

// Removes the records whose files no longer exist (platform::exists, the
// service's own rule), all in one transaction, and returns them in id order.
// A record downloaded again between the look at the files and the removal
// (its path or time changed) is kept. With `dryRun`, returns what would go
// and changes nothing.
Result<std::vector<DownloadRecord>> pruneMissing(RecordsDatabase& database, bool dryRun, Progress& progress);

}  // namespace varnelo::history
