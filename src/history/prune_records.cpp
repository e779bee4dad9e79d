/*
 * Walks the records once to collect those whose file is gone, then, unless it is a dry run,
 * deletes them in one write transaction that tests each again.
 */
#include "history/prune_records.h"

#include "platform/filesystem.h"

namespace varnelo::history {

Result<std::vector<DownloadRecord>> pruneMissing(RecordsDatabase& database, bool dryRun, Progress& progress) {
    const auto total = database.count();
    if (!total) return total.error();
    std::vector<DownloadRecord> missing;
    std::uint64_t seen = 0;
    // The files are looked at outside any transaction: the service's writes
    // never wait for the file system.
    const auto read = database.forEachRecord([&](const DownloadRecord& record) {
        progress.show("checking files", ++seen, *total);
        if (!platform::exists(record.Filepath)) missing.push_back(record);
        return true;
    });
    progress.clear();
    if (!read) return read.error();
    // With nothing to remove, returning here also spares the service a write lock.
    if (dryRun || missing.empty()) return missing;

    std::vector<DownloadRecord> removed;
    const auto written = database.write([&](RecordsWriter& writer) -> Result<void> {
        for (const auto& record : missing) {
            const auto gone = writer.removeUnchanged(record);
            if (!gone) return gone.error();
            // False when the row is gone or its path or time changed since the walk, so the result
            // lists actual deletions only.
            if (*gone) removed.push_back(record);
        }
        return {};
    });
    if (!written) return written.error();
    return removed;
}

}  // namespace varnelo::history
