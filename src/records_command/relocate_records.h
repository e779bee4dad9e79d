#pragma once

#include <cstdint>
#include <string>

#include "records_command/folder_prefix.h"
#include "records_command/progress.h"
#include "records_command/records_database.h"
#include "records_command/relink.h"

namespace varnelo::records_command {

struct RelocateRequest {
    std::string from;  // a folder, as the records store it
    std::string to;
    bool dryRun = false;
    PathStyle style = platform::hostPathStyle();
};

struct RelocateOutcome {
    std::uint64_t underFrom = 0;           // records and dropped records stored under `from`
    RelinkOutcome written;                 // what moved; in a dry run, what would
    std::uint64_t stillMissing = 0;        // no file at the old place nor a matching one at the new
    std::uint64_t otherContent = 0;        // of those, a file at the new place with other content
    std::uint64_t bySizeAlone = 0;         // of the moved, files over 1 GiB: the same size is all that was compared
    std::uint64_t withoutFingerprint = 0;  // of the moved, taken because a regular file was there
};

// Gives the records under `from` whose file is now at the same place under
// `to` the new path; dropped ones are restored. A file whose fingerprint is
// known must match it (size and hash; the size alone for a file too large to
// hash); otherwise its existence as a regular file is enough. Fails when no
// record is stored under `from`.
Result<RelocateOutcome> relocateRecords(RecordsDatabase& database, const RelocateRequest& request, Progress& progress);

}  // namespace varnelo::records_command
