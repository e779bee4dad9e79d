/*
 * Counts the records for the progress total, then shows progress before each visit and clears it
 * however the walk ended: finished, stopped by `visit` or failed.
 */
#include "records_command/record_walk.h"

namespace varnelo::records_command {

Result<void> walkRecords(RecordsDatabase& database, const char* what, Progress& progress,
                         const std::function<bool(const DownloadRecord&)>& visit) {
    const auto total = database.count();
    if (!total) return total.error();
    std::uint64_t seen = 0;
    const auto read = database.forEachRecord([&](const DownloadRecord& record) {
        progress.show(what, ++seen, *total);
        return visit(record);
    });
    progress.clear();
    return read;
}

}  // namespace varnelo::records_command
