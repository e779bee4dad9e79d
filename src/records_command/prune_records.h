#pragma once

#include <vector>

#include "records_command/progress.h"
#include "records_command/records_database.h"
#include "result/result.h"

namespace varnelo::records_command {

// Removes the records whose files no longer exist (platform::exists, the
// service's own rule), all in one transaction, and returns them in id order.
// A record downloaded again between the look at the files and the removal
// (its path or time changed) is kept. With `dryRun`, returns what would go
// and changes nothing.
Result<std::vector<DownloadRecord>> pruneMissing(RecordsDatabase& database, bool dryRun, Progress& progress);

}  // namespace varnelo::records_command
