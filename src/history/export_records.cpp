#include "history/export_records.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "history/record_line.h"

namespace varnelo::history {

namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

}  // namespace

std::variant<std::uint64_t, Failure> exportRecords(RecordsDatabase& database, std::FILE* out,
                                                   const std::string& outName, Progress& progress) {
    const auto total = database.count();
    if (const auto* failure = std::get_if<Failure>(&total)) return *failure;
    std::uint64_t written = 0;
    std::string buffer;
    int writeError = 0;
    const auto flush = [&] {
        if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) writeError = errno;
        buffer.clear();
        return writeError == 0;
    };
    auto failure = database.forEachRecord([&](const DownloadRecord& record) {
        appendRecordLine(buffer, record);
        progress.show("export", ++written, std::get<std::uint64_t>(total));
        return buffer.size() < kFlushSize || flush();
    });
    progress.clear();
    if (failure) return *failure;
    if (writeError == 0 && flush() && std::fflush(out) != 0) writeError = errno;
    if (writeError != 0) {
        return Failure{fmt::format("cannot write {}: {}", outName, std::generic_category().message(writeError))};
    }
    return written;
}

}  // namespace varnelo::history
