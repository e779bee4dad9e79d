#include "records_command/store_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "record_match/url_host.h"
#include "records_command/record_walk.h"
#include "store/created_at.h"
#include "text/escape.h"

namespace varnelo::records_command {

namespace {

struct Extreme {
    store::Instant instant;
    std::string createdAt;
};

}  // namespace

// Divides by 1024 until the value is below 1024 or the units run out: 1536 gives "1.5 KiB (1536
// bytes)", while anything beyond 1024 TiB stays in TiB.
std::string bytesInWords(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    for (; value >= 1024 && unit + 1 < std::size(units); ++unit) value /= 1024;
    return fmt::format("{:.1f} {} ({} bytes)", value, units[unit], bytes);
}

Result<StoreStats> collectStats(RecordsDatabase& database, Progress& progress) {
    StoreStats stats;
    std::optional<Extreme> first;
    std::optional<Extreme> last;
    std::unordered_map<std::string, std::uint64_t> hosts;
    const auto read = walkRecords(database, "stats", progress, [&](const DownloadRecord& record) {
        ++stats.records;
        if (const auto instant = store::parseCreatedAt(record.CreatedAt)) {
            if (!first || *instant < first->instant) first = Extreme{*instant, record.CreatedAt};
            if (!last || *instant >= last->instant) last = Extreme{*instant, record.CreatedAt};
        }
        if (auto host = record_match::urlHost(record.Url)) ++hosts[std::move(*host)];
        if (!platform::exists(record.Filepath)) ++stats.missingFiles;
        return true;
    });
    if (!read) return read.error();
    if (first) stats.first = first->createdAt;
    if (last) stats.last = last->createdAt;
    std::vector<SiteCount> sites;
    sites.reserve(hosts.size());
    for (auto& [host, count] : hosts) sites.push_back({host, count});
    const std::size_t shown = std::min(sites.size(), StoreStats::kTopSites);
    std::partial_sort(sites.begin(), sites.begin() + static_cast<std::ptrdiff_t>(shown), sites.end(),
                      [](const SiteCount& a, const SiteCount& b) {
                          return a.records != b.records ? a.records > b.records : a.host < b.host;
                      });
    sites.resize(shown);
    stats.topSites = std::move(sites);
    stats.databaseBytes = platform::fileSize(database.path());
    return stats;
}

std::string describeStats(const StoreStats& stats, const std::string& databasePath) {
    std::string text = fmt::format("Database:       {}\n", databasePath);
    text += fmt::format("Size:           {}\n", stats.databaseBytes ? bytesInWords(*stats.databaseBytes) : "unknown");
    text += fmt::format("Records:        {}\n", stats.records);
    text += fmt::format("First download: {}\n", stats.first.value_or("-"));
    text += fmt::format("Last download:  {}\n", stats.last.value_or("-"));
    text += fmt::format("Missing files:  {}\n", stats.missingFiles);
    if (stats.topSites.empty()) return text;
    text += fmt::format("Top sites:\n");
    // The first site has the highest count, so its width fits the rest: with 120 on top, a 7 is
    // padded to three places. The return above keeps front() off an empty list.
    const std::size_t width = fmt::formatted_size("{}", stats.topSites.front().records);
    for (const auto& site : stats.topSites)
        text += fmt::format("  {:>{}}  {}\n", site.records, width, text::escapeControls(site.host));
    return text;
}

}  // namespace varnelo::records_command
