/*
 * Walks the records, keeps those that pass the query's filters and returns them newest first.
 * Without a limit every match is kept; with one, a heap bounds what is held during the walk. Both
 * ways end in the same sort, whose key is the instant already parsed for the date filter.
 */
#include "records_command/find_records.h"

#include <algorithm>

#include "platform/filesystem.h"
#include "record_match/record_match.h"
#include "records_command/record_walk.h"
#include "store/created_at.h"

namespace varnelo::records_command {

namespace {

// Found records with what orders them.
struct Found {
    std::optional<store::Instant> instant;
    DownloadRecord record;
};

// Newer first: later instant, then larger id.
bool isNewer(const Found& a, const Found& b) {
    // An empty optional compares less than any value, which puts unreadable times last.
    if (a.instant != b.instant) return a.instant > b.instant;
    return a.record.ID > b.record.ID;
}

}  // namespace

Result<std::vector<DownloadRecord>> findRecords(RecordsDatabase& database, const FindQuery& query, Progress& progress) {
    const record_match::RecordFilter filter{query.text, query.site, query.since, query.until};
    std::vector<Found> found;
    const auto read = walkRecords(database, "find", progress, [&](const DownloadRecord& record) {
        if (!record_match::holdsTextAnywhere(filter.text, record.Url, record.Filename, record.Filepath)) return true;
        const auto instant = store::parseCreatedAt(record.CreatedAt);
        if (!record_match::isWithinDates(filter, instant, record.CreatedAt) ||
            !record_match::isOnSite(filter, record.Url)) {
            return true;
        }
        // The file system last: the slowest question.
        if (query.missing && platform::exists(record.Filepath)) return true;
        if (!query.limit) {
            found.push_back({instant, record});
            return true;
        }
        // A heap of the newest `limit` found so far, the oldest of them on top.
        Found candidate{instant, record};
        // With a limit of 0 this is false from the start, and the check for an empty heap below
        // keeps front() from being called on nothing.
        if (found.size() < *query.limit) {
            found.push_back(std::move(candidate));
            std::push_heap(found.begin(), found.end(), isNewer);
        } else if (!found.empty() && isNewer(candidate, found.front())) {
            // Moves the oldest to the back, where the candidate overwrites it, so the size stays
            // at the limit. With limit 2 and ids 1, 2, 3 of one instant, 3 replaces 1.
            std::pop_heap(found.begin(), found.end(), isNewer);
            found.back() = std::move(candidate);
            std::push_heap(found.begin(), found.end(), isNewer);
        }
        return true;
    });
    if (!read) return read.error();
    // A heap has only its top in a known place, so the limited result needs sorting too.
    std::sort(found.begin(), found.end(), isNewer);
    std::vector<DownloadRecord> records;
    records.reserve(found.size());
    for (auto& entry : found) records.push_back(std::move(entry.record));
    return records;
}

}  // namespace varnelo::records_command
