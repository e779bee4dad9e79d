#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records_command/progress.h"
#include "records_command/records_database.h"
#include "result/result.h"

namespace varnelo::records_command {

struct SiteCount {
    std::string host;
    std::uint64_t records = 0;
};

struct StoreStats {
    static constexpr std::size_t kTopSites = 20;

    std::uint64_t records = 0;
    // The stored times of the earliest and the latest download, compared as
    // instants; nothing when no record has a time that can be read.
    std::optional<std::string> first;
    std::optional<std::string> last;
    // The hosts with most records, most first (then by name); URLs without a
    // host are not counted.
    std::vector<SiteCount> topSites;
    std::uint64_t missingFiles = 0;
    std::optional<std::uint64_t> databaseBytes;
};

Result<StoreStats> collectStats(RecordsDatabase& database, Progress& progress);

// The figures as lines for a person to read.
std::string describeStats(const StoreStats& stats, const std::string& databasePath);

// "1.5 MiB (1572864 bytes)"; small counts in bytes alone.
std::string bytesInWords(std::uint64_t bytes);

}  // namespace varnelo::records_command
