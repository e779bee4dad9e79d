#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records_command/progress.h"
#include "records_command/records_database.h"

namespace varnelo::records_command {

struct FindQuery {
    // Held by the URL, the file name or the path, literally (ASCII letters
    // of either case); "" for every record.
    std::string text = {};
    std::optional<std::string> site = {};   // a host as siteHost gives it: itself or its subdomains
    std::optional<std::string> since = {};  // YYYY-MM-DD: on or after that stored local date
    std::optional<std::string> until = {};  // YYYY-MM-DD: on or before it
    bool missing = false;                   // only records whose file no longer exists
    std::optional<std::size_t> limit = {};  // the newest that many
};

// Whether `text` holds `part`, ASCII letters compared without case.
bool holdsText(std::string_view text, std::string_view part);

// The records that match `query`, newest first (by the instant of their
// time; a time that cannot be read counts as oldest; the larger id first
// among equals). Memory grows with the records found, or with the limit.
Result<std::vector<DownloadRecord>> findRecords(RecordsDatabase& database, const FindQuery& query, Progress& progress);

}  // namespace varnelo::records_command
