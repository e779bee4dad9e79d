#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "record_match/record_match.h"
#include "records_command/progress.h"
#include "records_command/records_database.h"

namespace varnelo::records_command {

struct FindQuery {
    // As record_match::RecordFilter has them.
    std::string text = {};
    std::optional<std::string> site = {};
    std::optional<std::string> since = {};
    std::optional<std::string> until = {};
    bool missing = false;                   // only records whose file no longer exists
    std::optional<std::size_t> limit = {};  // the newest that many
};

using record_match::holdsText;

// The records that match `query`, newest first (by the instant of their
// time; a time that cannot be read counts as oldest; the larger id first
// among equals). Memory grows with the records found, or with the limit.
Result<std::vector<DownloadRecord>> findRecords(RecordsDatabase& database, const FindQuery& query, Progress& progress);

}  // namespace varnelo::records_command
