#include "record_match/record_match.h"

#include <algorithm>

#include "record_match/url_host.h"

namespace varnelo::record_match {

namespace {

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool holdsText(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char a, char b) { return lowered(a) == lowered(b); }) != text.end();
}

bool holdsTextAnywhere(std::string_view part, std::string_view url, std::string_view filename,
                       std::string_view filepath) {
    return part.empty() || holdsText(url, part) || holdsText(filename, part) || holdsText(filepath, part);
}

bool isWithinDates(const RecordFilter& filter, const std::optional<store::Instant>& instant,
                   std::string_view createdAt) {
    if (!filter.since && !filter.until) return true;
    if (!instant) return false;
    const std::string_view date = createdAt.substr(0, 10);
    return (!filter.since || date >= *filter.since) && (!filter.until || date <= *filter.until);
}

bool isOnSite(const RecordFilter& filter, std::string_view url) {
    if (!filter.site) return true;
    const auto host = urlHost(url);
    return host && isWithinSite(*host, *filter.site);
}

bool matchesRecord(const RecordFilter& filter, std::string_view url, std::string_view filename,
                   std::string_view filepath, std::string_view createdAt,
                   const std::optional<store::Instant>& instant) {
    return holdsTextAnywhere(filter.text, url, filename, filepath) && isWithinDates(filter, instant, createdAt) &&
           isOnSite(filter, url);
}

}  // namespace varnelo::record_match
