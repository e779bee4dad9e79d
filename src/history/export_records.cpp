/*
 * Writes the stored records as text lines, gathering them in a buffer that is passed on whenever
 * it reaches kFlushSize. The count taken first serves only the progress display; the result is the
 * number of records read and written.
 */
#include "history/export_records.h"

#include <fmt/format.h>

#include "history/record_line.h"

namespace varnelo::history {

namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

}  // namespace

Result<std::uint64_t> exportRecords(RecordsDatabase& database, TextOutput& out, const std::string& outName,
                                    Progress& progress) {
    const auto total = database.count();
    if (!total) return total.error();
    std::uint64_t written = 0;
    std::string buffer;
    // Whole lines at a time, which a console takes as characters.
    const auto flush = [&] {
        out.write(buffer);
        buffer.clear();
        return bool(out.outcome());
    };
    const auto read = database.forEachRecord([&](const DownloadRecord& record) {
        appendRecordLine(buffer, record);
        progress.show("export", ++written, *total);
        // A failed write returns false to stop the reading; its error is picked up from the
        // output's outcome below.
        return buffer.size() < kFlushSize || flush();
    });
    progress.clear();
    if (!read) return read.error();
    // Writes the last, partly filled buffer.
    if (flush()) out.flush();
    if (const auto wrote = out.outcome(); !wrote) {
        return Failure{fmt::format("cannot write {}: {}", outName, wrote.error().message())};
    }
    return written;
}

}  // namespace varnelo::history
