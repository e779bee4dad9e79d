/*
 * Walks the records, gathers their lines in a buffer and writes it out whenever it reaches 64 KiB.
 * A failed write stops the walk and is reported from the output's outcome afterwards.
 */
#include "records_command/export_records.h"

#include <fmt/format.h>

#include "records_command/record_line.h"
#include "records_command/record_walk.h"

namespace varnelo::records_command {

namespace {

// A threshold rather than a cap: the line that crosses it is still added whole.
constexpr std::size_t kFlushSize = 64 * 1024;

}  // namespace

Result<std::uint64_t> exportRecords(RecordsDatabase& database, TextOutput& out, const std::string& outName,
                                    Progress& progress) {
    std::uint64_t written = 0;
    std::string buffer;
    // Whole lines at a time, which a console takes as characters.
    const auto flush = [&] {
        out.write(buffer);
        buffer.clear();
        return bool(out.outcome());
    };
    const auto read = walkRecords(database, "export", progress, [&](const DownloadRecord& record) {
        appendRecordLine(buffer, record);
        ++written;
        // False ends the walk, here once a write has failed.
        return buffer.size() < kFlushSize || flush();
    });
    if (!read) return read.error();
    // Writes what is left below the threshold, then flushes the output itself.
    if (flush()) out.flush();
    if (const auto wrote = out.outcome(); !wrote) {
        return Failure{fmt::format("cannot write {}: {}", outName, wrote.error().message())};
    }
    // Counts the lines put in the buffer, which equals those written since a failure has returned
    // above.
    return written;
}

}  // namespace varnelo::records_command
