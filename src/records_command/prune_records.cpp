/*
 * Works in two passes: a walk over the records collects those whose file is gone, then one write
 * transaction removes them, checking each again as it goes.
 */
#include "records_command/prune_records.h"

#include "platform/filesystem.h"
#include "records_command/record_walk.h"

namespace varnelo::records_command {

Result<std::vector<DownloadRecord>> pruneMissing(RecordsDatabase& database, bool dryRun, Progress& progress) {
    std::vector<DownloadRecord> missing;
    // The files are looked at outside any transaction: the service's writes
    // never wait for the file system.
    const auto read = walkRecords(database, "checking files", progress, [&](const DownloadRecord& record) {
        if (!platform::exists(record.Filepath)) missing.push_back(record);
        return true;
    });
    if (!read) return read.error();
    // With nothing missing, no write transaction is opened.
    if (dryRun || missing.empty()) return missing;

    std::vector<DownloadRecord> removed;
    const auto written = database.write([&](RecordsWriter& writer) -> Result<void> {
        for (const auto& record : missing) {
            const auto gone = writer.removeUnchanged(record);
            if (!gone) return gone.error();
            // A record that was not removed is no failure: it is left out of the answer and the
            // others still go.
            if (*gone) removed.push_back(record);
        }
        return {};
    });
    if (!written) return written.error();
    return removed;
}

}  // namespace varnelo::records_command
