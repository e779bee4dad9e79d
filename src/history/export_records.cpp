#include "history/export_records.h"

#include <fmt/format.h>

#include "history/record_line.h"

namespace varnelo::history {

namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

}  // namespace

std::variant<std::uint64_t, Failure> exportRecords(RecordsDatabase& database, TextOutput& out,
                                                   const std::string& outName, Progress& progress) {
    const auto total = database.count();
    if (const auto* failure = std::get_if<Failure>(&total)) return *failure;
    std::uint64_t written = 0;
    std::string buffer;
    // Whole lines at a time, which a console takes as characters.
    const auto flush = [&] {
        out.write(buffer);
        buffer.clear();
        return !out.error();
    };
    auto failure = database.forEachRecord([&](const DownloadRecord& record) {
        appendRecordLine(buffer, record);
        progress.show("export", ++written, std::get<std::uint64_t>(total));
        return buffer.size() < kFlushSize || flush();
    });
    progress.clear();
    if (failure) return *failure;
    if (flush()) out.flush();
    if (const auto error = out.error()) return Failure{fmt::format("cannot write {}: {}", outName, error.message())};
    return written;
}

}  // namespace varnelo::history
