#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records_command/folder_prefix.h"
#include "records_command/progress.h"
#include "records_command/records_database.h"
#include "records_command/relink.h"

namespace varnelo::records_command {

struct RescanRequest {
    std::vector<std::string> folders;
    bool dryRun = false;
    PathStyle style = platform::hostPathStyle();
};

struct RescanOutcome {
    struct Linked {
        DownloadRecord record;  // as it was
        bool dropped = false;
        std::string newPath;
    };
    struct Ambiguous {
        DownloadRecord record;
        std::vector<std::string> paths;  // the files with its fingerprint, none in its folder or several; sorted
    };
    std::vector<Linked> linked;  // in a dry run, what would be
    std::vector<Ambiguous> ambiguous;
    RelinkOutcome written;
    std::uint64_t wanted = 0;              // missing and dropped records with a fingerprint to look for
    std::uint64_t withoutFingerprint = 0;  // missing and dropped records that cannot be looked for
    std::uint64_t stillMissing = 0;        // looked for, not found
    std::uint64_t bySizeAlone = 0;         // of the linked, files over 1 GiB: found by their size alone
    std::uint64_t files = 0;               // regular files seen
    std::uint64_t hashed = 0;              // of them, read and hashed (their size was wanted)
    std::uint64_t hashedBytes = 0;
    std::uint64_t skippedOther = 0;  // FIFOs, devices, sockets: never opened
    std::uint64_t unreadableFolders = 0;
    std::uint64_t unreadableFiles = 0;
    std::uint64_t loops = 0;  // folders reached again through a link
    // The watcher asked the rescan to stop before it wrote: nothing was.
    bool stopped = false;
};

// Walks `folders` (links followed, each folder once by its device and
// inode) for the files of the records whose file is missing and of the
// dropped records, by fingerprint: a file's size first, and its hash only
// when some record wants that size. A record found links to its file
// (name and path), unless the service saved it anew meanwhile; one whose
// content is in several files takes the one in the folder it was in, else
// none. A file that is already another present record's is no candidate.
// Asked to stop while it looks, it ends with nothing written.
Result<RescanOutcome> rescanRecords(RecordsDatabase& database, const RescanRequest& request, Progress& progress);

}  // namespace varnelo::records_command
