#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record_match/record_match.h"

namespace varnelo::history {

// What the history window asks for: record_match's rules, with the site as
// siteHost gives it.
using Query = record_match::RecordFilter;

// A place in the newest-first order: the last entry of the page before.
struct Cursor {
    std::optional<std::int64_t> instant;  // milliseconds since the epoch; none for a time that cannot be read
    std::int64_t id = 0;
    bool operator==(const Cursor&) const = default;
};

// One record as the window shows it.
struct Entry {
    std::int64_t id = 0;
    std::string url;
    std::string filename;
    std::string filepath;
    std::string folder;                   // filepath without its last element
    std::string site;                     // the URL's host, "" if none
    std::string createdAt;                // as stored
    std::optional<std::int64_t> instant;  // milliseconds since the epoch
    // Other records whose file has the same content (size and hash, both
    // fingerprints taken of the records' current paths); 0 when none, or
    // when the file has no hash yet. Counted up to kMostCopiesCounted.
    std::int64_t copies = 0;
};

// Beyond it the page says "999 or more": a placeholder image saved twenty
// thousand times would otherwise cost every page holding it 30 ms of counting.
inline constexpr std::int64_t kMostCopiesCounted = 999;

struct Page {
    std::vector<Entry> entries;
    std::optional<Cursor> next;  // none after the last page
};

struct Summary {
    std::int64_t records = 0;
    std::int64_t sites = 0;
};

struct SiteCount {
    std::string site;
    std::int64_t count = 0;
};

struct Removal {
    std::int64_t removed = 0;
    std::string undo;  // the token that restores them, within kUndoSpan
};

struct Restoration {
    std::int64_t restored = 0;
    std::int64_t kept = 0;  // their URL was saved again meanwhile: the newer record stays
};

// What a reconciliation found and did.
struct CatchUp {
    std::int64_t added = 0;
    std::int64_t changed = 0;
    std::int64_t removed = 0;
    bool any() const { return added + changed + removed > 0; }
};

}  // namespace varnelo::history
