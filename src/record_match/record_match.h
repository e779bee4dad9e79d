#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/created_at.h"

namespace varnelo::record_match {

// Which records a search names, as the user put it: the rules that
// `varnelo-service records find` and the download history both apply, so
// that the two always agree on what a search finds.
struct RecordFilter {
    // Held by the URL, the file name or the path, literally (ASCII letters
    // of either case); "" for every record.
    std::string text = {};
    std::optional<std::string> site = {};   // a host as siteHost gives it: itself or its subdomains
    std::optional<std::string> since = {};  // YYYY-MM-DD: on or after that stored local date
    std::optional<std::string> until = {};  // YYYY-MM-DD: on or before it
};

// Whether `text` holds `part`, ASCII letters compared without case.
bool holdsText(std::string_view text, std::string_view part);

// Whether the URL, the file name or the path holds `part`; "" is held by all.
bool holdsTextAnywhere(std::string_view part, std::string_view url, std::string_view filename,
                       std::string_view filepath);

// Whether the stored local date (the first ten characters of `createdAt`)
// lies within the filter's dates. A time that cannot be read (no `instant`)
// has no date and lies within none.
bool isWithinDates(const RecordFilter& filter, const std::optional<store::Instant>& instant,
                   std::string_view createdAt);

// Whether the URL's host is the filter's site or one of its subdomains.
bool isOnSite(const RecordFilter& filter, std::string_view url);

// All three; `instant` is store::parseCreatedAt(createdAt).
bool matchesRecord(const RecordFilter& filter, std::string_view url, std::string_view filename,
                   std::string_view filepath, std::string_view createdAt, const std::optional<store::Instant>& instant);

}  // namespace varnelo::record_match
