#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "records_command/progress.h"
#include "records_command/record_source.h"
#include "records_command/records_database.h"
#include "result/result.h"

namespace varnelo::records_command {

// What an import did, or would do, with each line it read.
struct ImportCounts {
    std::uint64_t added = 0;      // its URL had no record
    std::uint64_t updated = 0;    // its URL's record was older and took this line's file and time
    std::uint64_t unchanged = 0;  // the URL's record, or another line for it, is as new or newer
    std::uint64_t rejected = 0;   // the line could not be taken
};

struct ImportOptions {
    bool dryRun = false;
    // The size of the file read, for the progress of reading it.
    std::optional<std::uint64_t> sourceBytes = {};
};

// Merges the records of `source` into `database` by URL key. Of the lines
// for one URL the one whose time is the latest instant counts (the first of
// equals); the store adds it when it lacks the URL, and its record takes the
// line's file name, path and time when the line's time is the later instant.
// The file is read, checked and weighed against the store first, in reads
// that hold no lock for long; then the changes are made in one transaction,
// which is all that the running service's writes wait for. `rejected` hears
// of each line refused, in line order, at the end. A dry run changes nothing.
Result<ImportCounts> importRecords(RecordsDatabase& database, RecordSource& source, const ImportOptions& options,
                                   Progress& progress,
                                   const std::function<void(std::uint64_t line, std::string_view reason)>& rejected);

}  // namespace varnelo::records_command
