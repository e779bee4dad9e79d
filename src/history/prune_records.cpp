#include "history/prune_records.h"

#include "platform/filesystem.h"

namespace varnelo::history {

std::variant<std::vector<DownloadRecord>, Failure> pruneMissing(RecordsDatabase& database, bool dryRun,
                                                                Progress& progress) {
    const auto total = database.count();
    if (const auto* failure = std::get_if<Failure>(&total)) return *failure;
    std::vector<DownloadRecord> missing;
    std::uint64_t seen = 0;
    // The files are looked at outside any transaction: the service's writes
    // never wait for the file system.
    auto failure = database.forEachRecord([&](const DownloadRecord& record) {
        progress.show("checking files", ++seen, std::get<std::uint64_t>(total));
        if (!platform::exists(record.Filepath)) missing.push_back(record);
        return true;
    });
    progress.clear();
    if (failure) return *failure;
    if (dryRun || missing.empty()) return missing;

    std::vector<DownloadRecord> removed;
    failure = database.write([&](RecordsWriter& writer) -> std::optional<Failure> {
        for (const auto& record : missing) {
            const auto gone = writer.removeUnchanged(record);
            if (const auto* refused = std::get_if<Failure>(&gone)) return *refused;
            if (std::get<bool>(gone)) removed.push_back(record);
        }
        return std::nullopt;
    });
    if (failure) return *failure;
    return removed;
}

}  // namespace varnelo::history
