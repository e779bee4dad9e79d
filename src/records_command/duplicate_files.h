#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records_command/progress.h"
#include "records_command/records_database.h"

namespace varnelo::records_command {

// Records whose files have one content (the same size and hash).
struct DuplicateGroup {
    std::uint64_t size = 0;  // of each file
    std::string hash;        // hexadecimal
    std::vector<DownloadRecord> records;
    std::uint64_t files = 0;  // distinct files (by device and inode): hard links to one are one
    std::uint64_t space() const { return size * files; }
};

// The groups of present records with one fingerprinted content, the group
// taking the most space first (then the larger file, then the smaller first
// id). Files not hashed (over 1 GiB, or still to be done by the service) are
// in no group. Missing files take no space and are left out.
Result<std::vector<DuplicateGroup>> findDuplicates(RecordsDatabase& database, Progress& progress);

}  // namespace varnelo::records_command
