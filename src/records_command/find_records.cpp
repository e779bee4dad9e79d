/*
 * Walks all records, keeps those that pass every filter of the query and returns them newest
 * first. Each record goes through the text, date, site and missing-file tests in turn and drops
 * out at the first it fails. With a limit, a heap holds no more than that many matches, so memory
 * does not grow with the number found.
 */
#include "records_command/find_records.h"

#include <algorithm>

#include "platform/filesystem.h"
#include "records_command/record_walk.h"
#include "records_command/url_host.h"
#include "store/created_at.h"

namespace varnelo::records_command {

namespace {

// Folds only ASCII letters, so the bytes of other UTF-8 characters must match exactly.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Found records with what orders them.
struct Found {
    // Empty when the stored time cannot be parsed.
    std::optional<store::Instant> instant;
    DownloadRecord record;
};

// Newer first: later instant, then larger id.
bool isNewer(const Found& a, const Found& b) {
    // An empty optional compares less than any instant, so records with unreadable times come
    // last.
    if (a.instant != b.instant) return a.instant > b.instant;
    return a.record.ID > b.record.ID;
}

bool matchesDates(const FindQuery& query, const std::optional<store::Instant>& instant, const std::string& createdAt) {
    if (!query.since && !query.until) return true;
    // A time that cannot be read has no date to compare.
    if (!instant) return false;
    // The first ten characters, such as "2025-03-07", sort as text in date order, provided the
    // bounds have the same form. Both bounds are inclusive, and the date is the one written in the
    // record, not converted to another zone.
    const std::string_view date = std::string_view(createdAt).substr(0, 10);
    return (!query.since || date >= *query.since) && (!query.until || date <= *query.until);
}

bool matchesSite(const FindQuery& query, const std::string& url) {
    if (!query.site) return true;
    const auto host = urlHost(url);
    // A URL without a readable host matches no site.
    return host && isWithinSite(*host, *query.site);
}

}  // namespace

bool holdsText(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char a, char b) { return lowered(a) == lowered(b); }) != text.end();
}

Result<std::vector<DownloadRecord>> findRecords(RecordsDatabase& database, const FindQuery& query, Progress& progress) {
    std::vector<Found> found;
    // Returning true only moves on to the next record, whether or not this one was kept.
    const auto read = walkRecords(database, "find", progress, [&](const DownloadRecord& record) {
        if (!query.text.empty() && !holdsText(record.Url, query.text) && !holdsText(record.Filename, query.text) &&
            !holdsText(record.Filepath, query.text)) {
            return true;
        }
        const auto instant = store::parseCreatedAt(record.CreatedAt);
        if (!matchesDates(query, instant, record.CreatedAt) || !matchesSite(query, record.Url)) return true;
        // The file system last: the slowest question.
        if (query.missing && platform::exists(record.Filepath)) return true;
        if (!query.limit) {
            found.push_back({instant, record});
            return true;
        }
        // A heap of the newest `limit` found so far, the oldest of them on top.
        Found candidate{instant, record};
        // With isNewer as the heap's order, front() is the oldest kept. For limit 2 and times 1,
        // 3, 2 the heap fills with 1 and 3, then 2 replaces 1.
        if (found.size() < *query.limit) {
            found.push_back(std::move(candidate));
            // A limit of 0 keeps found empty, and front() must not be called then.
            std::push_heap(found.begin(), found.end(), isNewer);
        } else if (!found.empty() && isNewer(candidate, found.front())) {
            // pop_heap moves the oldest to the back, where the candidate overwrites it.
            std::pop_heap(found.begin(), found.end(), isNewer);
            found.back() = std::move(candidate);
            std::push_heap(found.begin(), found.end(), isNewer);
        }
        return true;
    });
    if (!read) return read.error();
    // Needed in both cases: the walk's order is not by time, and a heap is only partly ordered.
    std::sort(found.begin(), found.end(), isNewer);
    std::vector<DownloadRecord> records;
    records.reserve(found.size());
    for (auto& entry : found) records.push_back(std::move(entry.record));
    return records;
}

}  // namespace varnelo::records_command
